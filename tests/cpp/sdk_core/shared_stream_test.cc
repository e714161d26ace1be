// The shared stream against a source the test answers by hand: who is
// served in which order, when the source is asked, and what happens to a
// step whose caller gave up.
#include "sdk_core/shared_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ze::core {
namespace {

using Stream = SharedStream<int>;
using Step = StreamStep<int>;

// Counts requests and keeps the outstanding one for the test to answer.
struct Probe {
  int requests = 0;
  bool released = false;
  std::function<void(Step)> pending;
};

class ManualSource final : public StreamSource<int> {
 public:
  explicit ManualSource(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  ~ManualSource() override { probe_->released = true; }
  void next(std::function<void(Step)> done) override {
    EXPECT_FALSE(probe_->pending) << "asked again before answering";
    ++probe_->requests;
    probe_->pending = std::move(done);
  }

 private:
  std::shared_ptr<Probe> probe_;
};

Step item(int v) { return Step(std::optional<int>(v)); }
Step end() { return Step(std::optional<int>()); }
Step failure() { return fail(ZeError{ZeErrorKind::not_found, "gone"}); }

void answer(Probe& p, Step step) {
  ASSERT_TRUE(p.pending) << "no request outstanding";
  auto done = std::move(p.pending);
  p.pending = nullptr;
  done(std::move(step));
}

// What each taker received, by name: "3", "end" or the error's text.
struct Log {
  std::vector<std::string> seen;
  static std::string text(const Step& s) {
    if (!s) return s.error().message;
    return *s ? std::to_string(**s) : "end";
  }
  Stream::Taker taker(std::string name) {
    return [this, name](Step s, Stream::Handback) { seen.push_back(name + "=" + text(s)); };
  }
};

struct Fixture {
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<Stream> stream;
  Log log;
  explicit Fixture(StreamErrors errors = StreamErrors::raise)
      : stream(Stream::make(std::make_unique<ManualSource>(probe), errors)) {}
};

TEST(SharedStream, ServesTakersInTheOrderTheyAskedAndReadsNothingAhead) {
  Fixture f;
  EXPECT_EQ(f.probe->requests, 0);  // made, nobody waiting: not asked
  f.stream->take(f.log.taker("a"));
  f.stream->take(f.log.taker("b"));
  f.stream->take(f.log.taker("c"));
  EXPECT_EQ(f.probe->requests, 1);  // one request for the head only
  answer(*f.probe, item(1));
  answer(*f.probe, item(2));
  answer(*f.probe, item(3));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  EXPECT_EQ(f.probe->requests, 3);
  EXPECT_FALSE(f.probe->pending);  // nobody waits: nothing asked
}

TEST(SharedStream, AStepAnsweredAfterItsTakerLeftGoesToTheNextTaker) {
  Fixture f;
  auto gone = f.stream->take(f.log.taker("a"));
  auto queued = f.stream->take(f.log.taker("b"));
  f.stream->cancel(queued);  // a queued taker just leaves the queue
  f.stream->cancel(gone);    // the head leaves with its request outstanding
  answer(*f.probe, item(1));
  EXPECT_TRUE(f.log.seen.empty());
  f.stream->take(f.log.taker("c"));  // served from what was kept, no new request
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"c=1"}));
  EXPECT_EQ(f.probe->requests, 1);
  f.stream->take(f.log.taker("d"));
  answer(*f.probe, item(2));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"c=1", "d=2"}));
}

TEST(SharedStream, AGivenBackStepKeepsItsPlaceInTheOrder) {
  Fixture f;
  std::optional<Stream::Handback> held;
  f.stream->take([&](Step s, Stream::Handback h) {
    EXPECT_EQ(Log::text(s), "1");
    held.emplace(std::move(h));
  });
  f.stream->take(f.log.taker("b"));
  f.stream->take(f.log.taker("c"));
  answer(*f.probe, item(1));
  // Until the first step settles nobody else is served or asked for.
  EXPECT_FALSE(f.probe->pending);
  EXPECT_TRUE(f.log.seen.empty());
  std::move(*held).give_back(item(1));
  answer(*f.probe, item(2));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"b=1", "c=2"}));
}

TEST(SharedStream, TheEndIsFinalAndNeverAsksTheSourceAgain) {
  Fixture f;
  f.stream->take(f.log.taker("a"));
  answer(*f.probe, end());
  f.stream->take(f.log.taker("b"));
  f.stream->take(f.log.taker("c"));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"a=end", "b=end", "c=end"}));
  EXPECT_EQ(f.probe->requests, 1);
}

TEST(SharedStream, AFailureEndsTheStreamAsItsPolicySays) {
  for (auto errors : {StreamErrors::raise, StreamErrors::end_quietly}) {
    Fixture f(errors);
    f.stream->take(f.log.taker("a"));
    answer(*f.probe, item(1));
    f.stream->take(f.log.taker("b"));
    answer(*f.probe, failure());
    f.stream->take(f.log.taker("c"));
    const std::string b = errors == StreamErrors::raise ? "b=gone" : "b=end";
    EXPECT_EQ(f.log.seen, (std::vector<std::string>{"a=1", b, "c=end"}));
    EXPECT_EQ(f.probe->requests, 2);
  }
}

TEST(SharedStream, AFailureGivenBackReachesTheNextTaker) {
  Fixture f;
  f.stream->take([](Step s, Stream::Handback h) { std::move(h).give_back(std::move(s)); });
  answer(*f.probe, failure());
  f.stream->take(f.log.taker("b"));
  f.stream->take(f.log.taker("c"));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"b=gone", "c=end"}));
}

TEST(SharedStream, AWaitingTakerOutlivesTheOwnersReference) {
  Fixture f;
  std::weak_ptr<Stream> weak = f.stream;
  f.stream->take(f.log.taker("a"));
  f.stream.reset();  // the Python object went away mid-call
  EXPECT_FALSE(weak.expired());
  answer(*f.probe, item(7));
  EXPECT_EQ(f.log.seen, (std::vector<std::string>{"a=7"}));
  EXPECT_TRUE(weak.expired());  // last taker served: stream and source released
  EXPECT_TRUE(f.probe->released);
}

TEST(SharedStream, ACancelledLastTakerReleasesTheSource) {
  Fixture f;
  auto ticket = f.stream->take(f.log.taker("a"));
  auto stream = std::move(f.stream);
  std::weak_ptr<Stream> weak = stream;
  stream->cancel(ticket);
  stream.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(f.probe->released);
  f.probe->pending = nullptr;  // an answer now finds no stream
}

// A source that answers inside next(): takers are still served one at a
// time, in order, with one request each.
TEST(SharedStream, ASourceThatAnswersAtOnceServesEveryTakerInOrder) {
  struct Counting final : StreamSource<int> {
    int n = 0;
    void next(std::function<void(Step)> done) override {
      ++n;
      done(n <= 3 ? item(n) : end());
    }
  };
  auto source = std::make_unique<Counting>();
  Counting* counting = source.get();
  auto stream = Stream::make(std::move(source), StreamErrors::raise);
  Log log;
  for (const char* name : {"a", "b", "c", "d", "e"}) stream->take(log.taker(name));
  EXPECT_EQ(log.seen, (std::vector<std::string>{"a=1", "b=2", "c=3", "d=end", "e=end"}));
  EXPECT_EQ(counting->n, 4);
}

}  // namespace
}  // namespace ze::core
