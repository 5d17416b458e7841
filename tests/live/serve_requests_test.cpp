#include "tests/live/live_host.h"
#include "tests/support/sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

// Requests and their answers (RFC 2326), through the interface and a connection.

namespace {

constexpr char kMethods[] =
    "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER";

struct LiveServe : testing::Test {
    KovaLiveHost host;
    KovaLiveStream *pStream = host.AddStream("cam");
    KovaLiveTrack *pVideo = KovaLiveHost::AddVideo(pStream);
    KovaLiveClient client;

    void SetUp() override
    {
        ASSERT_TRUE(client.Connect(host.Port()));
    }
    std::string Base(const std::string &path = "cam") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(host.Port()) + "/" + path + "/";
    }
    /// A request as it is written, and its answer.
    KovaLiveAnswer Raw(const std::string &text)
    {
        EXPECT_TRUE(client.Send(text));
        return client.Receive();
    }
};

} // namespace

TEST_F(LiveServe, OptionsOfAUrlAndOfTheServer)
{
    for (const char *szPath : {"*", "cam", "nobody", "cam/track1"}) {
        const KovaLiveAnswer answer = client.Options(szPath);
        EXPECT_EQ(answer.nStatus, 200) << szPath;
        EXPECT_EQ(answer.Header("Public"), kMethods);
        EXPECT_EQ(answer.Header("Server"), "Kova");
        EXPECT_EQ(answer.Count("Date"), 1);
        EXPECT_EQ(answer.Count("Session"), 0);
    }
}

TEST_F(LiveServe, DescribeIsExact)
{
    const KovaLiveAnswer answer = client.Describe("cam");
    ASSERT_EQ(answer.nStatus, 200) << answer.text;
    EXPECT_EQ(answer.Header("Content-Type"), "application/sdp");
    EXPECT_EQ(answer.Header("Content-Base"), Base());
    EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(answer.body, "v=0\r\n"
                           "o=- 1 1 IN IP4 127.0.0.1\r\n"
                           "s=cam\r\n"
                           "c=IN IP4 0.0.0.0\r\n"
                           "t=0 0\r\n"
                           "a=control:*\r\n"
                           "a=range:npt=now-\r\n"
                           "m=video 0 RTP/AVP 96\r\n"
                           "a=rtpmap:96 H264/90000\r\n"
                           "a=fmtp:96 packetization-mode=1;profile-level-id=641028;"
                           "sprop-parameter-sets=Z2QQKIBz,aMBw\r\n"
                           "a=control:track1\r\n");
}

TEST_F(LiveServe, DescriptionCountsItsVersionsAndNamesItsStream)
{
    KovaLiveStream *pNamed = host.AddStream(
        "b/c", [](KovaLiveStreamConfig *pConfig) { pConfig->name = "front\r\ndoor"; });
    KovaLiveHost::AddVideo(pNamed);
    std::string body = client.Describe("b/c").body;
    EXPECT_NE(body.find("o=- 2 1 IN IP4 127.0.0.1\r\ns=front??door\r\n"), std::string::npos)
        << body;
    body = client.Describe("b/c").body;
    EXPECT_NE(body.find("o=- 2 1 "), std::string::npos);
    KovaLiveHost::AddVideo(pNamed);
    body = client.Describe("b/c").body;
    EXPECT_NE(body.find("o=- 2 2 "), std::string::npos);
    EXPECT_NE(body.find("m=video 0 RTP/AVP 97\r\n"), std::string::npos);
    EXPECT_NE(body.find("a=control:track2\r\n"), std::string::npos);
}

TEST_F(LiveServe, ContentBaseIsTheUrlThatWasAsked)
{
    host.AddStream("a b/\xC3\xA4");
    KovaLiveStream *pOther = host.AddStream("q&a");
    KovaLiveHost::AddVideo(pOther);
    const auto describe = [this](const std::string &url) {
        return Raw("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    };
    EXPECT_EQ(describe("rtsp://camera.local:8554/cam").Header("Content-Base"),
              "rtsp://camera.local:8554/cam/");
    EXPECT_EQ(describe("rtsp://me:secret@camera.local/cam/").Header("Content-Base"),
              "rtsp://camera.local/cam/");
    EXPECT_EQ(describe("rtsp://h/cam?x=1").Header("Content-Base"), "rtsp://h/cam/");
    EXPECT_EQ(describe("rtsp://h/%63am").Header("Content-Base"), "rtsp://h/cam/");
    EXPECT_EQ(describe("/cam").Header("Content-Base"), Base());
    EXPECT_EQ(describe("rtsp://h/q&a").nStatus, 200);
}

TEST_F(LiveServe, AcceptDecidesWhetherADescriptionCanBeGiven)
{
    for (const char *szLine :
         {"", "Accept: application/sdp\r\n", "Accept: text/plain, application/sdp;q=0.5\r\n",
          "Accept: */*\r\n", "Accept: application/*\r\n"})
        EXPECT_EQ(client.Request("DESCRIBE", "cam", szLine).nStatus, 200) << szLine;
    for (const char *szLine : {"Accept: text/plain\r\n", "Accept: application/rtsl\r\n"})
        EXPECT_EQ(client.Request("DESCRIBE", "cam", szLine).nStatus, 406) << szLine;
}

TEST_F(LiveServe, StreamsThatAreNotThereAreNotFound)
{
    for (const char *szPath : {"nobody", "", "cam2", "cam/x", "CAM"})
        EXPECT_EQ(client.Describe(szPath).nStatus, 404) << szPath;
    EXPECT_EQ(client.SetupTcp("nobody", 1).nStatus, 404);
    EXPECT_EQ(client.Play("nobody").nStatus, 404);
    EXPECT_EQ(KovaLiveRemoveStream(pStream), KOVA_LIVE_OK);
    EXPECT_EQ(client.Describe("cam").nStatus, 404);
}

TEST_F(LiveServe, DescribeWaitsUntilTheStreamIsReady)
{
    KovaLiveTrack *pNew = KovaLiveHost::AddVideo(host.AddStream("new"), false);
    ASSERT_TRUE(client.Send(client.Text("DESCRIBE", "new")));
    // Pipelined behind it: in order.
    ASSERT_TRUE(client.Send(client.Text("OPTIONS", "*")));
    EXPECT_TRUE(client.Rtsp().IsSilent(100));
    EXPECT_EQ(KovaLivePushText(pNew, KovaLiveKey(), 0), KOVA_LIVE_OK);
    KovaLiveAnswer answer = client.Receive();
    EXPECT_EQ(answer.nStatus, 200);
    EXPECT_EQ(answer.Header("CSeq"), "1");
    EXPECT_NE(answer.body.find("sprop-parameter-sets=Z2QQKIBz,aMBw"), std::string::npos);
    answer = client.Receive();
    EXPECT_EQ(answer.Header("CSeq"), "2");
    EXPECT_EQ(answer.Header("Public"), kMethods);
    EXPECT_EQ(host.WaitEvent(KOVA_LIVE_EVENT_STREAM_READY).pStream == nullptr, false);
}

TEST_F(LiveServe, DescribeOfAStreamThatIsNeverReadyIsToldToComeBack)
{
    KovaLiveHost::AddVideo(host.AddStream("new"), false);
    ASSERT_TRUE(client.Send(client.Text("DESCRIBE", "new")));
    const KovaLiveAnswer answer = client.Receive(20000);
    EXPECT_EQ(answer.nStatus, 503);
    EXPECT_EQ(answer.Header("Retry-After"), "5");
    EXPECT_EQ(answer.Header("CSeq"), "1");
    EXPECT_EQ(client.Options().nStatus, 200) << "the connection stays";
}

TEST_F(LiveServe, DescribeOfAStreamThatIsRemovedMeanwhileIsNotFound)
{
    KovaLiveStream *pNew = host.AddStream("new");
    KovaLiveHost::AddVideo(pNew, false);
    ASSERT_TRUE(client.Send(client.Text("DESCRIBE", "new")));
    EXPECT_TRUE(client.Rtsp().IsSilent(100));
    EXPECT_EQ(KovaLiveRemoveStream(pNew), KOVA_LIVE_OK);
    EXPECT_EQ(client.Receive(4000).nStatus, 404) << "before its time is over";
    EXPECT_EQ(client.Options().nStatus, 200);
}

TEST_F(LiveServe, TrackWithoutDataIsLeftOutAfterTheHostsTime)
{
    KovaLiveStream *pNew =
        host.AddStream("new", [](KovaLiveStreamConfig *pConfig) { pConfig->track_wait_ms = 300; });
    KovaLiveTrack *pNewVideo = KovaLiveHost::AddVideo(pNew, false);
    KovaLiveTrack *pSound = KovaLiveHost::AddSound(pNew);
    EXPECT_EQ(KovaLivePushText(pNewVideo, KovaLiveKey(), 0), KOVA_LIVE_OK);
    ASSERT_TRUE(client.Send(client.Text("DESCRIBE", "new")));
    const KovaLiveAnswer answer = client.Receive();
    EXPECT_EQ(answer.nStatus, 200);
    EXPECT_NE(answer.body.find("m=video"), std::string::npos);
    EXPECT_EQ(answer.body.find("m=audio"), std::string::npos);
    EXPECT_EQ(KovaLivePushText(pSound, KovaLiveSound(), 0), KOVA_LIVE_OK);
    EXPECT_NE(client.Describe("new").body.find("m=audio 0 RTP/AVP 97\r\n"), std::string::npos);
}

TEST_F(LiveServe, MethodsThatAreNotServed)
{
    for (const char *szMethod : {"ANNOUNCE", "RECORD", "REDIRECT"}) {
        const KovaLiveAnswer answer = client.Request(szMethod, "cam");
        EXPECT_EQ(answer.nStatus, 405) << szMethod;
        EXPECT_EQ(answer.Header("Allow"), kMethods);
    }
    const KovaLiveAnswer answer = client.Request("DANCE", "cam");
    EXPECT_EQ(answer.nStatus, 501);
    EXPECT_EQ(answer.Header("Public"), kMethods);
    EXPECT_EQ(client.Request("options", "cam").nStatus, 501) << "methods know case";
    EXPECT_EQ(client.Options().nStatus, 200);
}

TEST_F(LiveServe, ExtensionsThatAreRequiredAreNotSupported)
{
    const KovaLiveAnswer answer = client.Request("OPTIONS", "cam", "Require: funky-feature\r\n");
    EXPECT_EQ(answer.nStatus, 551);
    EXPECT_EQ(answer.Header("Unsupported"), "funky-feature");
    EXPECT_EQ(client.Request("DESCRIBE", "cam", "proxy-require: a, b\r\n").Header("Unsupported"),
              "a, b");
}

TEST_F(LiveServe, OtherVersionsAreNotServed)
{
    const KovaLiveAnswer answer = Raw("OPTIONS * RTSP/2.0\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(answer.nStatus, 505);
    EXPECT_EQ(answer.Header("CSeq"), "7");
}

TEST_F(LiveServe, RequestWithoutCSeqIsBad)
{
    const KovaLiveAnswer answer = Raw("OPTIONS * RTSP/1.0\r\n\r\n");
    EXPECT_EQ(answer.nStatus, 400);
    EXPECT_EQ(answer.Count("CSeq"), 0);
    EXPECT_EQ(client.Options().nStatus, 200);
}

TEST_F(LiveServe, StarIsNoStream)
{
    for (const char *szMethod : {"DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"})
        EXPECT_EQ(client.Request(szMethod, "*").nStatus, 400) << szMethod;
}

TEST_F(LiveServe, WhatIsTooLongEndsTheConnectionWithAnAnswer)
{
    const std::string longUrl(3000, 'a');
    KovaLiveAnswer answer = Raw("OPTIONS rtsp://h/" + longUrl + " RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(answer.nStatus, 414);
    ASSERT_TRUE(client.Connect(host.Port()));
    std::string lines;
    for (int nLine = 0; nLine < 20; nLine++)
        lines += "X-Long: " + std::string(1000, 'x') + "\r\n";
    answer = Raw("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\n" + lines + "\r\n");
    EXPECT_EQ(answer.nStatus, 413);
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(LiveServe, GarbageIsAnswered)
{
    EXPECT_EQ(Raw("\x16\x03\x01 hello\r\n\r\n").nStatus, 400);
    EXPECT_EQ(client.Options().nStatus, 200) << "the next request is found again";
    EXPECT_EQ(host.Figures().refused, 1U);
}

TEST_F(LiveServe, RequestsMayComeInPieces)
{
    for (const size_t nPiece : {1U, 2U, 7U}) {
        ASSERT_TRUE(client.Send(client.Text("DESCRIBE", "cam"), nPiece));
        EXPECT_EQ(client.Receive().nStatus, 200) << nPiece;
    }
}

TEST_F(LiveServe, RequestMayBeSplitAnywhere)
{
    const std::string report = KovaInterleaved(1, KovaLiveReport(1, 0, false));
    ASSERT_EQ(client.SetupTcp("cam", 1).nStatus, 200);
    const std::string text = report + client.Text("GET_PARAMETER", "cam") + report;
    for (size_t nSplit = 1; nSplit < text.size(); nSplit++) {
        ASSERT_TRUE(client.Send(text.substr(0, nSplit)));
        ASSERT_TRUE(client.Send(text.substr(nSplit)));
        ASSERT_EQ(client.Receive().nStatus, 200) << nSplit;
    }
}

TEST_F(LiveServe, RequestsMayBePipelined)
{
    std::string texts;
    for (int nRequest = 0; nRequest < 50; nRequest++)
        texts += client.Text(nRequest % 2 == 0 ? "DESCRIBE" : "OPTIONS", "cam");
    ASSERT_TRUE(client.Send(texts));
    for (int nRequest = 1; nRequest <= 50; nRequest++) {
        const KovaLiveAnswer answer = client.Receive();
        EXPECT_EQ(answer.nStatus, 200);
        EXPECT_EQ(answer.Header("CSeq"), std::to_string(nRequest));
    }
}

TEST_F(LiveServe, BodiesAreTakenAndParametersAreNotUnderstood)
{
    ASSERT_EQ(client.SetupTcp("cam", 1).nStatus, 200);
    for (const char *szMethod : {"GET_PARAMETER", "SET_PARAMETER"}) {
        KovaLiveAnswer answer = client.Request(szMethod, "cam");
        EXPECT_EQ(answer.nStatus, 200);
        EXPECT_EQ(answer.Header("Session"), client.Session() + ";timeout=60");
        ASSERT_TRUE(
            client.Send(client.Text(szMethod, "cam", "Content-Length: 8\r\n") + "volume\r\n"));
        EXPECT_EQ(client.Receive().nStatus, 451);
    }
    client.SetSession("");
    EXPECT_EQ(client.Request("GET_PARAMETER", "*").nStatus, 200);
}

TEST_F(LiveServe, UnknownSessionsAreNotFound)
{
    for (const char *szSession : {"1234", "0123456789abcdef", "", "x;timeout=60"}) {
        const std::string line = "Session: " + std::string(szSession) + "\r\n";
        for (const char *szMethod : {"PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER", "OPTIONS"})
            EXPECT_EQ(client.Request(szMethod, "cam", line).nStatus, 454) << szMethod;
    }
    for (const char *szMethod : {"PLAY", "PAUSE", "TEARDOWN"})
        EXPECT_EQ(client.Request(szMethod, "cam").nStatus, 454) << szMethod;
}

TEST_F(LiveServe, SessionIdEndsAtASemicolonOrBlank)
{
    ASSERT_EQ(client.SetupTcp("cam", 1).nStatus, 200);
    const std::string id = client.Session();
    EXPECT_EQ(id.size(), 16U);
    client.SetSession("");
    for (const char *szEnd : {"", ";timeout=60", " ;x", " "})
        EXPECT_EQ(client.Request("OPTIONS", "cam", "session: " + id + szEnd + "\r\n").nStatus, 200)
            << szEnd;
    EXPECT_EQ(client.Request("OPTIONS", "cam", "Session: " + id + "0\r\n").nStatus, 454);
    EXPECT_EQ(client.Request("OPTIONS", "cam", "Session: " + id.substr(1) + "\r\n").nStatus, 454);
}

TEST_F(LiveServe, SessionsOfOtherStreamsAreNotTaken)
{
    KovaLiveHost::AddVideo(host.AddStream("other"));
    ASSERT_EQ(client.SetupTcp("cam", 1).nStatus, 200);
    EXPECT_EQ(client.Play("other").nStatus, 454);
    EXPECT_EQ(client.Setup("other", 1, KovaTcpTransport(2)).nStatus, 459);
    EXPECT_EQ(client.Play("cam").nStatus, 200);
}

TEST(LiveServeLimits, HalfARequestIsRefusedInTime)
{
    KovaLiveHost host([](KovaLiveConfig *pConfig) { pConfig->request_ms = 200; });
    KovaLiveClient client;
    ASSERT_TRUE(client.Connect(host.Port()));
    ASSERT_TRUE(client.Send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n"));
    const KovaLiveAnswer answer = client.Receive();
    EXPECT_EQ(answer.nStatus, 408);
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
}

TEST(LiveServeLimits, RequestBehindOneThatWaitsHasItsOwnTime)
{
    KovaLiveHost host([](KovaLiveConfig *pConfig) { pConfig->request_ms = 300; });
    KovaLiveTrack *pTrack = KovaLiveHost::AddVideo(host.AddStream("new"), false);
    KovaLiveClient client;
    ASSERT_TRUE(client.Connect(host.Port()));
    const std::string describe = client.Text("DESCRIBE", "new");
    const std::string options = client.Text("OPTIONS", "*");
    ASSERT_TRUE(client.Send(describe + options.substr(0, 20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(client.Send(options.substr(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(KovaLivePushText(pTrack, KovaLiveKey(), 0), KOVA_LIVE_OK);
    EXPECT_EQ(client.Receive().nStatus, 200);
    EXPECT_EQ(client.Receive().nStatus, 200);
}

TEST(LiveServeLimits, ConnectionThatAsksForNothingEnds)
{
    KovaLiveHost host([](KovaLiveConfig *pConfig) { pConfig->idle_ms = 200; });
    KovaLiveHost::AddVideo(host.AddStream("cam"));
    KovaLiveClient player;
    ASSERT_TRUE(player.Connect(host.Port()));
    ASSERT_EQ(player.SetupTcp("cam", 1).nStatus, 200);
    KovaLiveClient client;
    ASSERT_TRUE(client.Connect(host.Port()));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(player.Options().nStatus, 200) << "one with a session stays";
}

TEST(LiveServeLimits, SessionTimeIsToldInWholeSecondsAndNeverAsNone)
{
    KovaLiveHost host([](KovaLiveConfig *pConfig) { pConfig->session_ms = 700; });
    KovaLiveHost::AddVideo(host.AddStream("cam"));
    KovaLiveClient client;
    ASSERT_TRUE(client.Connect(host.Port()));
    const std::string session = client.SetupTcp("cam", 1).Header("Session");
    EXPECT_EQ(session, client.Session() + ";timeout=1");
}

TEST(LiveServeLogin, UserLogsInFromTheChallengeToThePicture)
{
    const KovaLiveUser user = {"ann", "secret"};
    KovaLiveHost host([&user](KovaLiveConfig *pConfig) {
        pConfig->users = &user;
        pConfig->user_count = 1;
    });
    KovaLiveHost::AddVideo(host.AddStream("cam"));
    KovaLiveClient client;
    ASSERT_TRUE(client.Connect(host.Port()));
    EXPECT_EQ(client.Options().nStatus, 200);
    for (const char *szPath : {"cam", "nobody"}) {
        const KovaLiveAnswer answer = client.Describe(szPath);
        EXPECT_EQ(answer.nStatus, 401);
        EXPECT_EQ(answer.Count("WWW-Authenticate"), 2);
        EXPECT_EQ(answer.Header("WWW-Authenticate").find("Digest realm=\"Kova\""), 0U)
            << answer.text;
    }
    EXPECT_EQ(client.SetupTcp("cam", 1).nStatus, 401);
    for (const std::string &line : host.Lines())
        EXPECT_EQ(line.find("secret"), std::string::npos);
}
