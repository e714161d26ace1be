// The source of a stream class over a core stream: anything with
// next(Completion<optional<Item>>), each item converted into what Python
// gets. A failure of the core stream becomes its ZeError; whether that is
// raised or ends the stream quietly is the class's policy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk_core/completion.h"
#include "sdk_core/shared_stream.h"
#include "sdk_core/ze_error.h"

namespace ze::binding {

// The core's next() runs to its end whether or not the caller still waits,
// so the shared stream above never loses an item.
template <class Core, class Item, class Record, class Convert>
class CoreSource final : public core::StreamSource<Record> {
 public:
  CoreSource(std::shared_ptr<Core> core, Convert convert) : core_(std::move(core)), convert_(convert) {}

  void next(std::function<void(core::StreamStep<Record>)> done) override {
    core::Completion<std::optional<Item>> completion(
        [done = std::move(done), convert = convert_](Result<std::optional<Item>, core::SdkError> outcome) {
          if (!outcome) {
            done(fail(core::ze_error_from_sdk(outcome.error())));
            return;
          }
          if (!*outcome) {
            done(std::optional<Record>{});
            return;
          }
          done(std::optional<Record>(convert(std::move(**outcome))));
        },
        nullptr);
    core_->next(std::move(completion));
  }

 private:
  std::shared_ptr<Core> core_;
  Convert convert_;
};

// The conversion of a class whose items are the core's own, unchanged.
template <class T>
T as_is(T item) {
  return item;
}

template <class Item, class Record, class Core, class Convert>
std::unique_ptr<core::StreamSource<Record>> source_of(std::shared_ptr<Core> core, Convert convert) {
  return std::make_unique<CoreSource<Core, Item, Record, Convert>>(std::move(core), convert);
}

template <class Item, class Record, class Core, class Convert>
std::unique_ptr<core::StreamSource<Record>> source_of(std::unique_ptr<Core> core, Convert convert) {
  return source_of<Item, Record>(std::shared_ptr<Core>(std::move(core)), convert);
}

}  // namespace ze::binding
