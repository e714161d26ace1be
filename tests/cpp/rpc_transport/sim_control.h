// The simulator's control channel, for tests that script faults and read
// the request log: one JSON object per line over TCP, one JSON answer each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ze::test {

// Just enough JSON to read the simulator's answers. Looking up a key that is
// absent, or indexing past the end, gives a null value.
struct Json {
  struct Member;
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::vector<Member> object;

  const Json& operator[](std::string_view key) const;
  const Json& operator[](std::size_t index) const;
  bool is_null() const { return kind == Kind::null; }
};

struct Json::Member {
  std::string key;
  Json value;
};

// Throws std::runtime_error on text that is not one JSON value.
Json parse_json(std::string_view text);

// A JSON string literal of `text`.
std::string json_quote(std::string_view text);

class SimControl {
 public:
  explicit SimControl(std::uint16_t port);
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Sends one command and returns its answer; throws when the simulator
  // answers {"ok": false}.
  Json command(const std::string& line);

  // Clears faults, attempt counts and the log.
  void reset();
  // `fault_json` for the `attempt`-th call of `op` since the last reset, or
  // for every call without a fault of its own.
  void fault(std::string_view op, const std::string& fault_json, std::optional<int> attempt = std::nullopt);
  // Every call received since the last reset, oldest first.
  std::vector<Json> log();

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last answer
};

// The control channel of this binary's simulator (see sim_process.h).
SimControl& control();

// The value of header `name` in a log entry, or nothing.
std::optional<std::string> logged_header(const Json& entry, std::string_view name);

}  // namespace ze::test
