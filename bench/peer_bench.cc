// Bulk speed and connect time of the WebTransport client against an
// independent WebTransport server (quic-go with webtransport-go), side by
// side with that implementation's own client, in one run.
//
//   peer_bench [--peer-dir DIR] [--bytes N] [--runs N] [--connects N]
//              [--client-cpus LIST] [--server-cpus LIST] [--peer-client no]
//
// It builds the peer from DIR with `go build` (Go and its module proxy must
// be reachable), starts its server, then runs both clients against it: one
// stream uploading N bytes to /sink and one downloading N bytes from
// /source, each on its own session, RUNS times; it prints the median MiB/s
// and the median CPU time of the client process (user + system, all
// threads) per MiB, plus the server's CPU per MiB and the median connect
// time (handshake through the session's acceptance). The clients and the
// server are pinned to the given CPUs so the figures stay comparable on a
// busy machine. Not part of CI.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "rpc_transport/quic/client.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ze::Result;
using ze::quic::Error;
using Clock = std::chrono::steady_clock;

// Measures two clients against one server process and reduces both to the same Figure. PeerServer
// starts the server and learns its port; OurClient then runs its coroutines on a private
// io_context through run_on, sampling the clock and both processes' CPU time around a transfer.
// The peer's client runs as a child process through run(), and its JSON output is read with
// json_number. Order matters: the server must be ready before OurClient is built, because the
// certificate and the port come from it. Failures that the code detects end the program through
// die.
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kChunk = 256 << 10;

struct Options {
  std::string peer_dir = "/work/shared/peers/go-wt-echo";
  std::uint64_t bytes = 256 * kMiB;
  int runs = 5;
  int connects = 7;
  bool peer = true;  // run the peer's own client too
  std::string client_cpus = "2,3";
  std::string server_cpus = "4,5";
};

// std::exit doesn't unwind the stack, so the destructor of main's PeerServer doesn't run on this
// path. The server's stdin pipe closes with the process instead.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "peer_bench: %s\n", why.c_str());
  std::exit(1);
}

// Accepts single numbers and inclusive ranges: "2,4-6" gives 2, 4, 5 and 6. Empty items are
// skipped, so an empty string gives an empty list, which pin takes as "leave the affinity alone".
// Text that isn't a number makes std::stoi throw.
std::vector<int> parse_cpus(const std::string& list) {
  std::vector<int> cpus;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    const auto dash = item.find('-');
    if (dash == std::string::npos) {
      cpus.push_back(std::stoi(item));
    } else {
      for (int c = std::stoi(item.substr(0, dash)); c <= std::stoi(item.substr(dash + 1)); ++c) {
        cpus.push_back(c);
      }
    }
  }
  return cpus;
}

// A pid of 0 means the calling thread. Threads and child processes created afterwards inherit the
// mask, and it survives exec, so pinning just before exec pins the new program.
void pin(pid_t pid, const std::string& list) {
  const auto cpus = parse_cpus(list);
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(pid, sizeof set, &set) != 0) die("cannot pin to CPUs " + list);
}

// RUSAGE_SELF sums all threads of this process but not its children, so the peer's client runs
// don't count towards our figure.
double own_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// User + system time of another process, from /proc (clock ticks).
double pid_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, and it may hold spaces or parentheses
  // itself. Parsing therefore starts after the last closing one. A process that is gone gives an
  // empty text and so 0.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::stringstream fields(text.substr(paren + 2));
  std::string f;
  double ut = 0, st = 0;
  // The first word read is field 3 of the line, the process state, so index 11 is field 14 (user
  // time) and index 12 is field 15 (system time).
  for (int i = 0; i < 13 && fields >> f; ++i) {
    if (i == 11) ut = std::stod(f);
    if (i == 12) st = std::stod(f);
  }
  // With 100 ticks per second, 250 ticks make 2.5 s. The resolution is one tick, so short
  // transfers give a coarse server figure.
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value of "key" in a flat JSON object.
std::optional<std::string> json_field(const std::string& json, const std::string& key) {
  // The colon must follow the closing quote directly; spaces are allowed only after it. For
  // {"udp_port": 4433} the result is the text 4433.
  const std::string needle = "\"" + key + "\":";
  std::size_t pos = json.find(needle);
  if (pos == std::string::npos) return std::nullopt;
  pos += needle.size();
  while (pos < json.size() && json[pos] == ' ') ++pos;
  if (pos < json.size() && json[pos] == '"') {
    const std::size_t end = json.find('"', pos + 1);
    return json.substr(pos + 1, end - pos - 1);
  }
  // Numbers and booleans end at the next comma or brace. If there is neither, the rest of the text
  // is taken, because substr cuts an oversized length.
  const std::size_t end = json.find_first_of(",}", pos);
  return json.substr(pos, end - pos);
}

double json_number(const std::string& json, const std::string& key) {
  const auto v = json_field(json, key);
  if (!v) die("peer client printed no " + key + ": " + json);
  return std::stod(*v);
}

// Runs argv to its end in `cwd`, pinned to `cpus` when given; its stdout
// comes back, its stderr goes to ours.
std::string run(const std::vector<std::string>& args, const std::string& cwd = {},
                const std::string& cpus = {}) {
  int out[2];
  if (pipe(out) != 0) die("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // The child leaves with _exit so that it doesn't flush its copy of the parent's stdio buffers,
    // which would print pending output twice. The codes 126 and 127 reach the parent as a failed
    // exit.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!cpus.empty()) pin(0, cpus);
    std::vector<char*> argv;
    // execvp wants pointers to non-const char but doesn't change the strings. They belong to
    // `args`, which stays alive up to the exec.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the output.
  close(out[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting. With the order reversed, a child that fills the pipe would
  // block on its write while the parent blocks in waitpid.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The message names args[1], so a command needs at least two entries.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " " + args[1] + " failed");
  return text;
}

// The peer's server: started with a pipe on its stdin, so it ends with us.
struct PeerServer {
  pid_t pid = -1;
  int stdin_fd = -1;
  std::string dir;
  std::uint16_t port = 0;

  PeerServer(const std::string& binary, const std::string& cpus) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ze-peer-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
    dir = tmpl;
    int in[2];
    if (pipe(in) != 0) die("pipe failed");
    pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      close(in[0]);
      // If the child kept this copy of the write end, its stdin would never reach end of file,
      // even after the parent is gone.
      close(in[1]);
      pin(0, cpus);
      // The variadic list must end in a null of pointer type, hence the cast.
      execl(binary.c_str(), binary.c_str(), "serve", "-dir", dir.c_str(), "-stdin-eof",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // Held open for as long as the server is to run.
    stdin_fd = in[1];
    const std::string ready = dir + "/ready.json";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The appearance of ready.json is the sign that the server is up. The check repeats about
    // every 20 ms, and the port is read from the file afterwards.
    while (!fs::exists(ready)) {
      if (Clock::now() > deadline) die("the peer's server is not ready after 30 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream f(ready);
    const std::string json((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    port = static_cast<std::uint16_t>(json_number(json, "udp_port"));
  }
  // The process is stopped and reaped first and its directory removed last, so the server can't be
  // writing there during the removal. The error_code overload keeps a failed removal from throwing
  // out of a destructor.
  ~PeerServer() {
    close(stdin_fd);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string ca_file() const { return dir + "/cert.pem"; }
};

// Turns the loop until the coroutine has delivered its value, then returns at once; handlers still
// pending wait for the next call that runs `io`. An exception from the coroutine is thrown again
// in the completion handler and leaves through run_one to the caller.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> coro) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  // Clears the stopped state that an earlier run may have left; without it run_one would return
  // immediately.
  io.restart();
  while (!result) io.run_one();
  return std::move(*result);
}

// One transfer's result: speed, and milliseconds of CPU time that the client and the server spent
// per MiB moved.
struct Figure {
  double mib_s = 0;
  double client_cpu_ms_per_mib = 0;
  double server_cpu_ms_per_mib = 0;
};

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values,
// so {1, 2, 3, 4} gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Takes the median of each column separately, so the three numbers may come from different runs.
// No runs at all give a Figure of zeros, which is what the peer's rows show with --peer-client no.
Figure median_of(const std::vector<Figure>& runs) {
  std::vector<double> a, b, c;
  for (const auto& r : runs) {
    a.push_back(r.mib_s);
    b.push_back(r.client_cpu_ms_per_mib);
    c.push_back(r.server_cpu_ms_per_mib);
  }
  return Figure{median(a), median(b), median(c)};
}

class OurClient {
 public:
  OurClient(const PeerServer& server) : server_(server) {
    auto tls = ze::quic::TlsConfig::native_roots_and_ca_file({}, server.ca_file());
    if (!tls) die("TLS setup: " + tls.error().message);
    tls_.emplace(*tls);
  }

  ze::quic::Session connect(const std::string& path) {
    auto s = run_on(io_, ze::quic::connect(io_, ze::quic::ClientConfig(*tls_),
                                           ze::quic::Target{"127.0.0.1", server_.port, path}));
    if (!s) die("connect " + path + ": " + s.error().message);
    return *s;
  }

  // The clock stops as soon as the session is there, so closing and settling don't count in the
  // connect time.
  double connect_ms() {
    const auto t0 = Clock::now();
    ze::quic::Session s = connect("/echo");
    const auto el = Clock::now() - t0;
    s.close();
    settle();
    return std::chrono::duration<double, std::milli>(el).count();
  }

  // The session is opened before the first samples are taken, which keeps the handshake out of the
  // figures. Opening the stream is part of them.
  Figure upload(std::uint64_t bytes) {
    ze::quic::Session s = connect("/sink");
    const double cpu0 = own_cpu_seconds(), srv0 = pid_cpu_seconds(server_.pid);
    const auto t0 = Clock::now();
    const auto reply = run_on(io_, upload_coro(s, bytes));
    const double el = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = own_cpu_seconds() - cpu0, srv = pid_cpu_seconds(server_.pid) - srv0;
    if (!reply) die("upload: " + reply.error().message);
    // The sink answers with the number of bytes it received, as text. Waiting for that answer is
    // inside the timed part, so the speed covers delivery to the server and not just handing data
    // to the local stack.
    if (*reply != std::to_string(bytes)) die("upload: the sink counted " + *reply);
    note(s);
    s.close();
    settle();
    const double mib = static_cast<double>(bytes) / kMiB;
    // For example, 256 MiB in 0.5 s is 512 MiB/s, and 0.128 s of CPU time over the same bytes is
    // 0.5 ms per MiB.
    return Figure{mib / el, cpu * 1e3 / mib, srv * 1e3 / mib};
  }

  // Mirrors upload with the direction reversed: the timed part includes opening the stream and
  // sending the request, and the check compares the bytes read here with the bytes asked for.
  Figure download(std::uint64_t bytes) {
    ze::quic::Session s = connect("/source");
    const double cpu0 = own_cpu_seconds(), srv0 = pid_cpu_seconds(server_.pid);
    const auto t0 = Clock::now();
    const auto got = run_on(io_, download_coro(s, bytes));
    const double el = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = own_cpu_seconds() - cpu0, srv = pid_cpu_seconds(server_.pid) - srv0;
    if (!got) die("download: " + got.error().message);
    if (*got != bytes) die("download: got " + std::to_string(*got) + " bytes");
    note(s);
    s.close();
    settle();
    const double mib = static_cast<double>(bytes) / kMiB;
    return Figure{mib / el, cpu * 1e3 / mib, srv * 1e3 / mib};
  }

  // Totals over the uploads and downloads of this client, except the last, which is a maximum. The
  // sessions of connect_ms don't enter them. main prints them at the end.
  std::uint64_t lost_packets = 0;
  std::uint64_t congestion_events = 0;
  std::uint64_t receive_drops = 0;
  std::uint64_t max_udp_payload = 0;

 private:
  // Called before the session is closed, once per transfer, since the counts are added up and a
  // second call would count them twice.
  void note(const ze::quic::Session& s) {
    const auto st = s.stats();
    lost_packets += st.lost_packets;
    max_udp_payload = std::max<std::uint64_t>(max_udp_payload, st.max_udp_payload);
    congestion_events += st.congestion_events;
    receive_drops += st.receive_drops;
  }

  // Lets the close run out before the next measurement.
  void settle() {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(30));
  }

  static asio::awaitable<Result<std::string, Error>> read_reply(ze::quic::RecvStream& recv) {
    std::string out;
    std::vector<std::uint8_t> buf(64);
    for (;;) {
      auto n = co_await recv.read_some(buf);
      if (!n) co_return ze::fail(n.error());
      // A read of zero bytes is the end of the stream, so the reply is complete whatever pieces it
      // came in.
      if (*n == 0) co_return out;
      out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }

  static asio::awaitable<Result<std::string, Error>> upload_coro(ze::quic::Session s,
                                                                 std::uint64_t bytes) {
    auto stream = co_await s.open_stream();
    if (!stream) co_return ze::fail(stream.error());
    for (std::uint64_t sent = 0; sent < bytes;) {
      // The last write carries what is left: 600 KiB go out as 256, 256 and 88 KiB.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes - sent));
      // A fresh buffer per write, as an application hands its data over.
      auto w = co_await stream->send.write(std::vector<std::uint8_t>(n, 0x42));
      if (!w) co_return ze::fail(w.error());
      sent += n;
    }
    // Ends our side of the stream, which marks the upload as complete; the reply is read after
    // that.
    stream->send.finish();
    co_return co_await read_reply(stream->recv);
  }

  static asio::awaitable<Result<std::uint64_t, Error>> download_coro(ze::quic::Session s,
                                                                     std::uint64_t bytes) {
    auto stream = co_await s.open_stream();
    if (!stream) co_return ze::fail(stream.error());
    // The request is the wanted length in decimal text, "268435456" for 256 MiB.
    const std::string request = std::to_string(bytes);
    auto w = co_await stream->send.write(std::vector<std::uint8_t>(request.begin(), request.end()));
    if (!w) co_return ze::fail(w.error());
    stream->send.finish();
    std::vector<std::uint8_t> buf(kChunk);
    std::uint64_t got = 0;
    for (;;) {
      auto n = co_await stream->recv.read_some(buf);
      if (!n) co_return ze::fail(n.error());
      if (*n == 0) co_return got;
      got += *n;
    }
  }

  // A reference, so the server has to outlive this object. main declares the server first and
  // therefore destroys it last.
  const PeerServer& server_;
  std::optional<ze::quic::TlsConfig> tls_;
  // The hint of 1 tells Asio that a single thread runs this context.
  asio::io_context io_{1};
};

// The column widths match those of the heading that main prints.
void row(const char* who, const char* dir, const Figure& f) {
  std::printf("  %-20s %-9s %9.0f %14.2f %14.2f\n", who, dir, f.mib_s, f.client_cpu_ms_per_mib,
              f.server_cpu_ms_per_mib);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Options come as pairs of name and value, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--peer-dir") opt.peer_dir = v;
    else if (k == "--bytes") opt.bytes = std::stoull(v);
    else if (k == "--runs") opt.runs = std::stoi(v);
    else if (k == "--connects") opt.connects = std::stoi(v);
    else if (k == "--peer-client") opt.peer = v != "no";
    else if (k == "--client-cpus") opt.client_cpus = v;
    else if (k == "--server-cpus") opt.server_cpus = v;
    else die("unknown option " + k);
  }
  // A write to a pipe whose reader has gone then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Built from the absolute path of the running program, because the build changes to the peer's
  // directory first and a relative path would point somewhere else there.
  const std::string binary =
      (fs::canonical("/proc/self/exe").parent_path() / "go-wt-echo").string();
  std::fprintf(stderr, "building the peer from %s\n", opt.peer_dir.c_str());
  run({"go", "build", "-o", binary, "."}, opt.peer_dir);
  PeerServer server(binary, opt.server_cpus);
  // Comes after the build, which may thus use all CPUs, and before OurClient exists, so threads
  // started from here on inherit the mask.
  pin(0, opt.client_cpus);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port);

  std::vector<Figure> peer_up, peer_down, our_up, our_down;
  std::vector<double> peer_dial, our_connect;
  OurClient ours(server);
  const double connect_cpu0 = own_cpu_seconds();
  for (int i = 0; i < opt.connects; ++i) our_connect.push_back(ours.connect_ms());
  // Covers the whole of connect_ms, closing and settling included, unlike the connect time itself.
  const double connect_cpu_ms = (own_cpu_seconds() - connect_cpu0) * 1e3 / opt.connects;
  for (int r = 0; r < opt.runs; ++r) {
    std::fprintf(stderr, "run %d of %d\n", r + 1, opt.runs);
    our_up.push_back(ours.upload(opt.bytes));
    our_down.push_back(ours.download(opt.bytes));
    if (!opt.peer) continue;
    // Runs within the same round as our transfers, so a slow spell of the machine tends to touch
    // both clients. The JSON brings back the server's CPU figures too.
    const std::string json =
        run({binary, "wtclient", "-url", url, "-ca", server.ca_file(), "-bytes",
             std::to_string(opt.bytes), "-echoes", "20", "-server-pid", std::to_string(server.pid)},
            {}, opt.client_cpus);
    // Matches the exact text, with no space after the colon, whereas json_field would accept one.
    if (json.find("\"upload_ok\":true") == std::string::npos ||
        json.find("\"download_ok\":true") == std::string::npos) {
      die("the peer's client failed: " + json);
    }
    peer_up.push_back(Figure{json_number(json, "upload_mib_s"),
                             json_number(json, "upload_cpu_ms_per_mib"),
                             json_number(json, "upload_server_cpu_ms_per_mib")});
    peer_down.push_back(Figure{json_number(json, "download_mib_s"),
                               json_number(json, "download_cpu_ms_per_mib"),
                               json_number(json, "download_server_cpu_ms_per_mib")});
    peer_dial.push_back(json_number(json, "dial_median_ms"));
  }

  const Figure pu = median_of(peer_up), pd = median_of(peer_down);
  const Figure ou = median_of(our_up), od = median_of(our_down);
  std::printf("one stream, %llu MiB, median of %d, loopback (client CPUs %s, server CPUs %s)\n",
              static_cast<unsigned long long>(opt.bytes / kMiB), opt.runs,
              opt.client_cpus.c_str(), opt.server_cpus.c_str());
  std::printf("  %-20s %-9s %9s %14s %14s\n", "client", "direction", "MiB/s", "client ms/MiB",
              "server ms/MiB");
  row("peer's own client", "upload", pu);
  row("peer's own client", "download", pd);
  row("ours", "upload", ou);
  row("ours", "download", od);
  // Printed only when the peer's client ran, since its medians are 0 otherwise and the ratios
  // would divide by zero. A speed ratio above 1 means ours is faster; a CPU ratio below 1 means
  // ours is cheaper.
  if (opt.peer) std::printf("  ours / peer: upload %.2fx, download %.2fx (speed); client CPU per MiB %.2fx, %.2fx\n",
              ou.mib_s / pu.mib_s, od.mib_s / pd.mib_s,
              ou.client_cpu_ms_per_mib / pu.client_cpu_ms_per_mib,
              od.client_cpu_ms_per_mib / pd.client_cpu_ms_per_mib);
  std::printf("connect, median: ours %.2f ms (of %d; client CPU %.2f ms each), peer's own client "
              "%.2f ms (median of its runs' medians of 7)\n",
              median(our_connect), opt.connects, connect_cpu_ms, median(peer_dial));
  std::printf("ours over all runs: %llu packets lost, %llu congestion events, %llu packets dropped "
              "at our socket, largest UDP payload %llu bytes\n",
              static_cast<unsigned long long>(ours.lost_packets),
              static_cast<unsigned long long>(ours.congestion_events),
              static_cast<unsigned long long>(ours.receive_drops),
              static_cast<unsigned long long>(ours.max_udp_payload));
  return 0;
}
