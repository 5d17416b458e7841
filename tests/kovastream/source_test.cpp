#include "source.h"

#include <gtest/gtest.h>

namespace {

using kovastream::Shown;
using kovastream::TranscodeAdvice;

TEST(SourceTest, AdviceCanBePastedIntoAShell)
{
    EXPECT_EQ(TranscodeAdvice("/tmp/a-b_c.ts", true, false),
              "ffmpeg -v error -i /tmp/a-b_c.ts -c:v copy -c:a aac -ac 2 -b:a 128k -f mpegts - | "
              "kovastream -");
    EXPECT_EQ(TranscodeAdvice("it's $1.avi", false, true),
              "ffmpeg -v error -i 'it'\\''s $1.avi' -c:v libx264 -pix_fmt yuv420p -bf 0 -g 50 -c:a "
              "copy -f mpegts - | kovastream -");
}

TEST(SourceTest, PasswordOfANetworkAddressIsNotShown)
{
    EXPECT_EQ(Shown("rtsp://anna:secret@host:554/cam"), "rtsp://anna:...@host:554/cam");
    EXPECT_EQ(Shown("rtsp://anna:sec:re@t@host/a@b:c"), "rtsp://anna:...@host/a@b:c");
    EXPECT_EQ(Shown("http://:secret@host?x=1"), "http://:...@host?x=1");
    EXPECT_EQ(Shown("rtsp://a:b@"), "rtsp://a:...@");
    for (const char *same : {"rtsp://host:554/cam", "rtsp://anna@host:554/cam", "http://host/a:b@c",
                             "udp://239.0.0.1:5000?x=a:b@c", "film:a@b.mp4", "-", "rtsp://", ""})
        EXPECT_EQ(Shown(same), same);
}

} // namespace
