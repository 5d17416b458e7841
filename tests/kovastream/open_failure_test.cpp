#include "open_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

using kovastream::OpenFailure;
using kovastream::SourceKind;

TEST(OpenFailureTest, WhatAnswersAndRefusesIsNotCalledUnreachable)
{
    EXPECT_EQ(
        OpenFailure("rtsp://anna:...@host/cam", SourceKind::Network, AVERROR_HTTP_UNAUTHORIZED),
        "'rtsp://anna:...@host/cam' wants a login that is right: give it as in  "
        "rtsp://USER:PASSWORD@HOST/PATH");
    EXPECT_EQ(OpenFailure("http://host/cam", SourceKind::Network, AVERROR_HTTP_NOT_FOUND),
              "'http://host/cam' answers, but has nothing there (404): check the path");
    EXPECT_EQ(OpenFailure("rtsp://host/cam", SourceKind::Network, AVERROR(ECONNREFUSED)),
              "'rtsp://host/cam' cannot be opened: Connection refused. Is it running, and can it "
              "be reached? Try  ffprobe rtsp://host/cam");
}

} // namespace
