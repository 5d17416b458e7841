#include "options.h"

#include "failure.h"
#include "printable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <string_view>
#include <system_error>

namespace kovastream {

namespace {

constexpr char kAbout[] = "Streams files, pipes and encoders with H.264 and AAC to RTSP players.";

constexpr char kExamples[] =
    R"(INPUT is a file (mp4, mkv, ts, flv, h264, aac, ...), a FIFO, - for standard input, or a
network address that FFmpeg's libraries open. PICTURE+SOUND joins two inputs in one stream.
Without INPUT the sample clip is streamed. Streams without a URI are called live, live2, ...

Examples:
  kovastream                                    the sample, at rtsp://127.0.0.1:8554/live
  kovastream film.mp4                           a file, again and again
  kovastream --once --port 554 film.mp4         a file once, then exit
  kovastream main=hd.mkv sub=sd.mkv             two streams
  kovastream --fps 30 camera.h264+camera.aac    raw picture and sound, joined
  ffmpeg -v error -i film.avi -c:v libx264 -pix_fmt yuv420p -bf 0 -g 50 \
      -c:a aac -f mpegts - | kovastream -
  mkfifo /tmp/cam && kovastream cam=/tmp/cam    whatever an encoder writes to /tmp/cam
  kovastream --status json film.mp4 | jq .clients
  kovastream --user anna --password-file secret film.mp4    rtsp://anna:...@host:8554/live)";

/// As much as the list of players has room for.
constexpr size_t kLongestUser = 47;

std::string CheckAddress(const std::string &text)
{
    in_addr parsed = {};
    if (inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        const in_addr_t address = ntohl(parsed.s_addr);
        if (!IN_MULTICAST(address) && address != INADDR_BROADCAST)
            return "";
    }
    return "'" + text +
           "' is no IPv4 address to listen on; give one of this machine, such as 192.168.1.5";
}

std::string CheckForm(const std::string &text)
{
    if (text == "line" || text == "players" || text == "json" || text == "none")
        return "";
    return "'" + text + "' is none of line, players, json and none";
}

StatusForm FormOf(const std::string &text)
{
    return text == "players" ? StatusForm::Players
           : text == "json"  ? StatusForm::Json
           : text == "none"  ? StatusForm::None
                             : StatusForm::Line;
}

/// A name that a login can carry (RFC 7616, 3.4).
std::string CheckUser(const std::string &text)
{
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':' || c == '"';
    });
    if (!text.empty() && text.size() <= kLongestUser && plain)
        return "";
    return "'" + Printable(text) + "' is no user name: it has 1 to 47 bytes, without : and \"";
}

/// Digits and nothing else, up to 65535.
bool ReadPort(std::string_view text, uint16_t *port)
{
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, *port);
    return error == std::errc() && end == last;
}

/// Reads "A-B", where a pair of an even port and the next one fits.
std::optional<PortRange> RangeOf(const std::string &text)
{
    uint16_t first = 0;
    uint16_t last = 0;
    const std::string_view range = text;
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || !ReadPort(range.substr(0, dash), &first) ||
        !ReadPort(range.substr(dash + 1), &last))
        return std::nullopt;
    if (first < 1 || (first + 1) / 2 * 2 + 1 > last)
        return std::nullopt;
    return PortRange{first, last};
}

std::string CheckRange(const std::string &text)
{
    if (RangeOf(text).has_value())
        return "";
    return "'" + text +
           "' is no range of ports, from 1 to 65535 and with an even one and the next in it, such "
           "as 50000-50015";
}

/// Each thread has a pair of its own: players of one that finds none could not come by UDP.
void CheckPairs(const Options &options)
{
    const PortRange &ports = options.udpPorts;
    if (ports.first == 0)
        return;
    const unsigned pairs = (ports.last + 1U) / 2 - (ports.first + 1U) / 2;
    if (pairs < options.threads)
        throw Failure("--udp-ports has " + std::to_string(pairs) +
                      (pairs == 1 ? " pair" : " pairs") + " of an even port and the next, and " +
                      std::to_string(options.threads) +
                      " threads need one each: give more ports, or fewer --threads");
}

CLI::Validator Between(double least, double most, const std::string &what)
{
    return CLI::Validator(
        [least, most, what](const std::string &text) {
            double value = 0;
            if (CLI::detail::lexical_cast(text, value) && value >= least && value <= most)
                return std::string();
            return "'" + text + "' is not " + what;
        },
        "");
}

/// What the live server alone can do.
void DeclareLive(CLI::App *app, Options *options)
{
    CLI::Option *classic = app->add_flag_function(
        "--classic", [options](int64_t) { options->door = &kClassicDoor; },
        "Use the library's classic server, with its behaviour and its limits; without the options "
        "that follow");
    app->add_option("--delay", options->delay, "Send everything so much later")
        ->check(Between(0, 60000, "a number of milliseconds from 0 to 60000"))
        ->type_name("MS")
        ->excludes(classic);
    CLI::Option *user = app->add_option("--user", options->user, "Who may watch, by a login")
                            ->check(CheckUser)
                            ->type_name("NAME")
                            ->excludes(classic);
    CLI::Option *file = app->add_option("--password-file", options->passwordFile,
                                        "The first line of this file is that user's password")
                            ->type_name("FILE")
                            ->needs(user);
    user->needs(file);
    app->add_option("--max-connections", options->maxConnections, "Most connections at a time")
        ->check(Between(1, 65535, "a number from 1 to 65535"))
        ->type_name("N")
        ->capture_default_str()
        ->excludes(classic);
    app->add_option_function<std::string>(
           "--udp-ports",
           [options](const std::string &text) { options->udpPorts = *RangeOf(text); },
           "Send by UDP from these ports: a pair for each thread and address")
        ->check(CheckRange)
        ->type_name("A-B")
        ->excludes(classic);
    app->add_option("--threads", options->threads, "Threads that send")
        ->check(Between(1, 16, "a number from 1 to 16"))
        ->type_name("N")
        ->capture_default_str()
        ->excludes(classic);
}

void Declare(CLI::App *app, Options *options, std::vector<std::string> *inputs, bool *once)
{
    app->add_option("INPUT", *inputs, "[URI=]INPUT, as many as there shall be streams")
        ->type_name("");
    app->add_option("--address", options->address, "Listen on this IPv4 address only")
        ->check(CheckAddress)
        ->type_name("IPV4");
    app->add_option("--port", options->port, "TCP port")
        ->check(Between(1, 65535, "a port from 1 to 65535"))
        ->type_name("PORT")
        ->capture_default_str();
    app->add_option("--max-clients", options->maxClients, "Most players at a time")
        ->check(Between(1, 1024,
                        "a number from 1 to 1024; start a second kovastream on "
                        "another port for more players"))
        ->type_name("N")
        ->capture_default_str();
    CLI::Option *loop = app->add_flag("--loop", "Begin again at the end of the input (default)");
    app->add_flag("--once", *once, "Exit when the input has ended")->excludes(loop);
    app->add_flag("--strict", options->strict,
                  "End at the first input that fails, instead of waiting for it");
    app->add_option("--fps", options->fps, "Pictures a second of raw video, which has no timing")
        ->check(Between(0.1, 1000, "a rate from 0.1 to 1000"))
        ->type_name("RATE");
    app->add_option("--duration", options->duration, "Exit after so many seconds")
        ->check(Between(0.1, 1e9, "a number of seconds"))
        ->type_name("SECONDS");
    app->add_option("--log-level", options->logLevel,
                    "All lines of the library up to a level, 0 (none) to 5; without it failures "
                    "only, and in --log those up to 2")
        ->check(Between(0, 5, "a level from 0 to 5"))
        ->type_name("LEVEL");
    app->add_option("--log", options->logFile, "Append the library's lines to this file")
        ->type_name("FILE");
    app->add_option_function<std::string>(
           "--status", [options](const std::string &form) { options->status = FormOf(form); },
           "line (default), players, json or none")
        ->check(CheckForm)
        ->type_name("FORM");
    DeclareLive(app, options);
    app->set_version_flag("--version", std::string("kovastream ") + KOVASTREAM_VERSION);
}

} // namespace

std::optional<Options> ParseOptions(int argc, char **argv)
{
    Options options;
    std::vector<std::string> inputs;
    bool once = false;
    CLI::App app(kAbout, "kovastream");
    app.get_formatter()->column_width(32);
    app.footer(kExamples);
    Declare(&app, &options, &inputs, &once);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &answer) {
        app.exit(answer);
        return std::nullopt;
    } catch (const CLI::ParseError &error) {
        throw Failure(std::string(error.what()) + " (kovastream --help shows all options)");
    }
    if (options.status == StatusForm::Players && options.door == &kClassicDoor)
        throw Failure("--status players: the classic server does not tell players apart; leave "
                      "--classic away, or use --status line");
    CheckPairs(options);
    options.loop = !once;
    const bool chosen = app.count("--log-level") > 0;
    if (chosen && options.logLevel == 0)
        options.libraryLines = LibraryLines::None;
    else if (chosen || !options.logFile.empty())
        options.libraryLines = LibraryLines::All;
    options.inputs = NameInputs(inputs, options.door->limits);
    return options;
}

} // namespace kovastream
