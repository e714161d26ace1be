/*
 * Checks how stream and transport errors are judged retryable, how they are worded, and what
 * survives when one is converted or copied. The retry answer depends on the kind of error, and for
 * a refused open on the rejection that came with it. Converting a transport error to a stream
 * error, or cloning a stream error, may change its kind while keeping its text, so the retry
 * answer is checked again on the results.
 */
#include "rpc_transport/errors.h"

#include <gtest/gtest.h>

namespace ze::rpc_transport {
namespace {

using namespace std::chrono_literals;

TEST(StreamError, RetryRules) {
  wire::OpenRejection retryable{wire::RejectionReason::generic, true, std::nullopt, std::nullopt};
  // The last two rows differ only in the rejection: without one a refused open is final, and with
  // one marked retryable it may be tried again.
  const std::pair<StreamError, bool> cases[] = {
      {StreamError::io(IoError::Kind::other, "x"), true},
      {stream_error::UnexpectedEof{}, true},
      {stream_error::Connect{"https://h/", "d"}, true},
      {StreamError::protocol("p"), true},
      {stream_error::TooLarge{5}, false},
      {stream_error::Decode{codec::DecodeError(codec::MissingVersion{})}, false},
      {stream_error::UnknownLane{7}, false},
      {stream_error::OpenRejected{"vm.get", "d", std::nullopt}, false},
      {stream_error::OpenRejected{"vm.get", "d", retryable}, true},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(is_retryable_stream_error(error), expected) << error.to_string();
}

TEST(TransportError, RetryRulesAndConversion) {
  // A Frame error takes the answer of the stream error inside it, so the same wrapper gives false
  // for TooLarge and true for UnexpectedEof.
  EXPECT_FALSE(is_retryable_transport_error(transport_error::Frame{stream_error::TooLarge{9}}));
  EXPECT_TRUE(is_retryable_transport_error(transport_error::Frame{stream_error::UnexpectedEof{}}));
  EXPECT_FALSE(is_retryable_transport_error(transport_error::EmptyTlsCaFile{"/x"}));

  // Durations are cut to whole seconds, not rounded: 10900 ms prints as 10s.
  TransportError timeout = transport_error::Timeout{TransportTimer::stream_open, std::nullopt, 10900ms};
  EXPECT_EQ(timeout.to_string(), "WebTransport stream-open timed out after 10s");
  TransportError with_method = transport_error::Timeout{TransportTimer::stream_open, "vm.get", 10s};
  EXPECT_EQ(with_method.to_string(), "WebTransport stream-open timed out after 10s for vm.get");

  // A timeout has no stream error of its own, so it becomes an Io error of kind "other" with the
  // full timeout text as its message, and it stays retryable.
  StreamError converted = call_error_from_transport(timeout);
  ASSERT_TRUE(converted.as<stream_error::Io>());
  EXPECT_EQ(converted.as<stream_error::Io>()->source.kind, IoError::Kind::other);
  EXPECT_EQ(converted.as<stream_error::Io>()->source.message, "WebTransport stream-open timed out after 10s");
  EXPECT_TRUE(is_retryable_stream_error(converted));

  StreamError endpoint = call_error_from_transport(transport_error::InvalidEndpoint{"http://h/", "bad"});
  ASSERT_TRUE(endpoint.as<stream_error::Protocol>());
  EXPECT_EQ(endpoint.as<stream_error::Protocol>()->detail.rfind("invalid WebTransport endpoint ", 0), 0u);

  EXPECT_EQ(TransportError(transport_error::RejectedTlsCaFile{"/ca.pem", 2}).to_string(),
            "TLS CA file /ca.pem contained 2 rejected certificate(s)");
  // The total is cut like the timeout above, so 23600 ms prints as 23s.
  auto detail = std::make_shared<SessionConnectExhaustedDetail>(
      SessionConnectExhaustedDetail{"https://h/rpc", 3, 23600ms, 7s, "no response within 7s"});
  const std::string exhausted = TransportError(transport_error::SessionConnectExhausted{detail}).to_string();
  // Only the start of the message and the last attempt's reason are fixed; the wording between
  // them may change without breaking the test.
  EXPECT_EQ(exhausted.rfind("WebTransport session-connect to https://h/rpc failed after 3 attempts over 23s (7s per attempt);", 0), 0u);
  EXPECT_NE(exhausted.find("Last attempt: no response within 7s"), std::string::npos);
}

TEST(StreamError, CopiesForSeveralConsumers) {
  StreamError eof = StreamError::io(IoError::Kind::unexpected_eof, "early eof");
  StreamError copy = clone_stream_error(eof);
  ASSERT_TRUE(copy.as<stream_error::Io>());
  EXPECT_EQ(copy.as<stream_error::Io>()->source.kind, IoError::Kind::unexpected_eof);
  // The copy keeps the kind, but its message is the rendered text with its prefix, not the bare
  // "early eof" given above.
  EXPECT_EQ(copy.as<stream_error::Io>()->source.message, "frame I/O failed: early eof");

  // A Decode error is not copied as one: the clone is a Protocol error holding its text. That
  // turns the retry answer around, since RetryRules expects false for this same Decode error and
  // the copy gives true. Code that needs the original's answer must ask before cloning.
  StreamError decode = stream_error::Decode{codec::DecodeError(codec::MissingVersion{})};
  StreamError decode_copy = clone_stream_error(decode);
  ASSERT_TRUE(decode_copy.as<stream_error::Protocol>());
  EXPECT_EQ(decode_copy.as<stream_error::Protocol>()->detail,
            "failed to decode frame: codec message is empty — no version byte");
  EXPECT_TRUE(is_retryable_stream_error(decode_copy));
}

}  // namespace
}  // namespace ze::rpc_transport
