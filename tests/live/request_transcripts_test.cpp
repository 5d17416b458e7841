#include "live/rtsp/request_url.h"
#include "live/rtsp/transport_header.h"
#include "tests/live/request_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// What players send, as they send it, cut at every byte; and how they put control URLs together.

namespace {

using namespace std::string_literals;

struct Expected {
    KovaMethod method;
    const char *szPath;
    int nTrack;
};

std::string HeaderOf(const KovaKeptItem &item, const std::string &name)
{
    for (const auto &header : item.headers)
        if (header.first == name)
            return header.second;
    return "";
}

/// Each request names the stream and track expected; CSeqs count up.
void ExpectRequests(const std::string &transcript, const std::vector<Expected> &expected)
{
    const std::vector<KovaKeptItem> items = KovaReadAnyhow(transcript);
    ASSERT_EQ(items.size(), expected.size());
    const int nFirst = std::stoi(HeaderOf(items[0], "CSeq"));
    for (size_t n = 0; n < items.size(); n++) {
        EXPECT_EQ(items[n].kind, kReadRequest) << n;
        EXPECT_EQ(items[n].method, expected[n].method) << n;
        EXPECT_EQ(HeaderOf(items[n], "CSeq"), std::to_string(nFirst + static_cast<int>(n)));
        const KovaRequestUrl url = KovaRequestUrlParse(items[n].url);
        EXPECT_TRUE(url.bValid) << items[n].url;
        EXPECT_STREQ(url.szPath, expected[n].szPath) << items[n].url;
        EXPECT_EQ(url.nTrack, expected[n].nTrack) << items[n].url;
    }
}

const char *const kFfmpeg =
    "OPTIONS rtsp://127.0.0.1:8554/cam?profile=1 RTSP/1.0\r\nCSeq: 1\r\n"
    "User-Agent: Lavf59.27.100\r\n\r\n"
    "DESCRIBE rtsp://127.0.0.1:8554/cam?profile=1 RTSP/1.0\r\nAccept: application/sdp\r\n"
    "CSeq: 2\r\nUser-Agent: Lavf59.27.100\r\n\r\n"
    "SETUP rtsp://127.0.0.1:8554/cam/track1 RTSP/1.0\r\n"
    "Transport: RTP/AVP/UDP;unicast;client_port=13436-13437\r\nCSeq: 3\r\n"
    "User-Agent: Lavf59.27.100\r\n\r\n"
    "SETUP rtsp://127.0.0.1:8554/cam?profile=1/track2 RTSP/1.0\r\n"
    "Transport: RTP/AVP/UDP;unicast;client_port=13438-13439\r\nCSeq: 4\r\n"
    "User-Agent: Lavf59.27.100\r\nSession: 0123456789abcdef\r\n\r\n"
    "PLAY rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 5\r\n"
    "User-Agent: Lavf59.27.100\r\nSession: 0123456789abcdef\r\n\r\n"
    "GET_PARAMETER rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nCSeq: 6\r\n"
    "User-Agent: Lavf59.27.100\r\nSession: 0123456789abcdef\r\n\r\n"
    "TEARDOWN rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nCSeq: 7\r\n"
    "User-Agent: Lavf59.27.100\r\nSession: 0123456789abcdef\r\n\r\n";

const char *const kGstreamer =
    "OPTIONS rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 0\r\n"
    "User-Agent: GStreamer/1.22.0\r\n\r\n"
    "DESCRIBE rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 1\r\n"
    "User-Agent: GStreamer/1.22.0\r\nAccept: application/sdp\r\n\r\n"
    "SETUP rtsp://127.0.0.1:8554/cam/track1 RTSP/1.0\r\nCSeq: 2\r\n"
    "User-Agent: GStreamer/1.22.0\r\nPipelined-Requests: 1\r\n"
    "Transport: RTP/AVPF;unicast;client_port=40000-40001,"
    "RTP/AVP;unicast;client_port=40000-40001\r\n"
    "Accept-Ranges: npt\r\n\r\n"
    "PLAY rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: GStreamer/1.22.0\r\n"
    "Range: npt=0-\r\nSession: 0123456789abcdef\r\n\r\n"
    "GET_PARAMETER rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 4\r\n"
    "User-Agent: GStreamer/1.22.0\r\nSession: 0123456789abcdef\r\nContent-Length: 0\r\n\r\n"
    "TEARDOWN rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nCSeq: 5\r\n"
    "User-Agent: GStreamer/1.22.0\r\nSession: 0123456789abcdef\r\n\r\n";

const char *const kVlc =
    "OPTIONS rtsp://admin:a%40b@10.0.0.1:554/my%20cam/ RTSP/1.0\r\nCSeq: 2\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\n\r\n"
    "DESCRIBE rtsp://10.0.0.1/my%20cam/ RTSP/1.0\r\nCSeq: 3\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\n"
    "Accept: application/sdp\r\n\r\n"
    "SETUP rtsp://10.0.0.1/my%20cam/track1 RTSP/1.0\r\nCSeq: 4\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\n"
    "Transport: RTP/AVP;unicast;client_port=51382-51383\r\n\r\n"
    "SETUP rtsp://10.0.0.1/my%20cam//track2 RTSP/1.0\r\nCSeq: 5\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: 0123456789abcdef\r\n\r\n"
    "PLAY rtsp://10.0.0.1/my%20cam/ RTSP/1.0\r\nCSeq: 6\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\n"
    "Session: 0123456789abcdef\r\nRange: npt=0.000-\r\n\r\n";

} // namespace

TEST(RequestTranscripts, OfAnFfmpegPlayer)
{
    ExpectRequests(kFfmpeg, {{kMethodOptions, "cam", -1},
                             {kMethodDescribe, "cam", -1},
                             {kMethodSetup, "cam", 0},
                             {kMethodSetup, "cam", 1},
                             {kMethodPlay, "cam", -1},
                             {kMethodGetParameter, "cam", -1},
                             {kMethodTeardown, "cam", -1}});
}

TEST(RequestTranscripts, OfAGstreamerPlayer)
{
    ExpectRequests(kGstreamer, {{kMethodOptions, "cam", -1},
                                {kMethodDescribe, "cam", -1},
                                {kMethodSetup, "cam", 0},
                                {kMethodPlay, "cam", -1},
                                {kMethodGetParameter, "cam", -1},
                                {kMethodTeardown, "cam", -1}});
    const KovaTransportOffer offer =
        KovaTransportHeaderParse(HeaderOf(KovaReadAnyhow(kGstreamer)[2], "Transport"));
    EXPECT_EQ(offer.kind, kTransportUdp);
    EXPECT_EQ(offer.nClientRtp, 40000);
}

TEST(RequestTranscripts, OfAVlcPlayer)
{
    ExpectRequests(kVlc, {{kMethodOptions, "my cam", -1},
                          {kMethodDescribe, "my cam", -1},
                          {kMethodSetup, "my cam", 0},
                          {kMethodSetup, "my cam", 1},
                          {kMethodPlay, "my cam", -1}});
}

TEST(RequestTranscripts, AReportAndAKeepAliveInOneSegment)
{
    const std::string report = "$\1\0\x20\x81\xC9\0\7"s + std::string(28, '\r');
    const std::string request =
        "GET_PARAMETER rtsp://h/cam RTSP/1.0\r\nCSeq: 9\r\nSession: 1\r\n\r\n";
    const std::vector<KovaKeptItem> items = KovaReadAnyhow(report + request + report);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, kReadFrame);
    EXPECT_EQ(items[0].frame.size(), 32u);
    EXPECT_EQ(items[1].method, kMethodGetParameter);
    EXPECT_EQ(items[2], items[0]);
}

TEST(RequestTranscripts, HoweverAStreamIsMadeUpAndCutItsItemsAreTheSame)
{
    const std::vector<std::string> pieces = {"PLAY rtsp://h/cam/track1 RTSP/1.0",
                                             "OPTIONS *",
                                             " RTSP/1.0",
                                             "GET / HTTP/1.0",
                                             "RTSP/1.0 200 OK",
                                             " RTSP/2.0",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             "\r\n\r\n",
                                             "\r\r",
                                             "\n\n",
                                             "\r\n ",
                                             "\n\t",
                                             "CSeq: 1",
                                             "CSeq:",
                                             " 7 ",
                                             "Content-Length: 3",
                                             "content-length:2",
                                             "Content-Length",
                                             ": ",
                                             "x",
                                             "$\0\0\2ab"s,
                                             "$\1\0\0"s,
                                             "$",
                                             "\0"s,
                                             "\x7F",
                                             "abc",
                                             std::string(500, 'u'),
                                             std::string(2049, 'v'),
                                             std::string(9000, 'w')};
    std::mt19937 random(20);
    for (int nRound = 0; nRound < 3000; nRound++) {
        std::string stream;
        const size_t nParts = 1 + random() % 30;
        for (size_t n = 0; n < nParts; n++) {
            stream += pieces[random() % pieces.size()];
            // Most lines are ended, so that more than first lines is tried.
            if (random() % 2 == 0)
                stream += pieces[6 + random() % 6];
        }
        const std::vector<KovaKeptItem> whole = KovaReadInPieces(stream, stream.size());
        KovaReading reading;
        for (size_t nAt = 0; nAt < stream.size();) {
            const size_t nPiece = 1 + random() % (random() % 4 == 0 ? 3000 : 7);
            reading.Feed(stream.substr(nAt, nPiece));
            nAt += nPiece;
            if (random() % 3 == 0)
                KovaRequestReaderRelax(&reading.reader);
        }
        ASSERT_EQ(reading.items, whole)
            << "round " << nRound << ": " << testing::PrintToString(stream);
    }
}
