#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "context/context.h"
#include "http/dispatch.h"
#include "http/wire.h"
#include "http/worker_pool.h"
#include "log/log.h"

namespace dravik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
// How long a refused request's remaining bytes are drained before the close.
constexpr auto kLinger = std::chrono::seconds(2);
// How long accepting pauses when the process is out of descriptors (or of
// memory for a socket) before it tries again.
constexpr auto kAcceptPause = std::chrono::milliseconds(250);
// At most one line per kind of I/O failure in this time, with a count of
// those left out.
constexpr auto kFailLogInterval = std::chrono::seconds(60);
}  // namespace

class Session;

class Server::Impl {
 public:
  Impl(Router router, ServerOptions options) : router_(std::move(router)), options_(std::move(options)) {}

  Status Bind();
  void Serve();
  void Shutdown();

  void Register(const std::shared_ptr<Session>& s);
  void Unregister(Session* s);
  bool ShuttingDown() const { return shutting_down_.load(); }
  const Router& router() const { return router_; }
  // Every read, write and accept failure comes here: a peer that went away
  // is no news; anything else is logged, at most once a minute per kind.
  void Fail(std::string_view op, const beast::error_code& ec);

  unsigned short port_ = 0;

 private:
  struct Worker {
    asio::io_context ioc{1};
    std::thread thread;
  };
  void Accept();
  void OnAcceptError(const beast::error_code& ec);
  void WaitSignal(asio::signal_set& signals);
  void LogRateLimited(const std::string& key, const std::string& line);

  Router router_;
  ServerOptions options_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<tcp::acceptor> acceptor_;  // on the first I/O context
  std::unique_ptr<asio::steady_timer> accept_pause_;  // on the first I/O context
  // Signals are caught from before the port is bound, so a signal that comes
  // as soon as the port answers still starts the graceful shutdown.
  std::unique_ptr<asio::io_context> sig_ioc_;
  std::unique_ptr<asio::signal_set> signals_;
  std::size_t next_worker_ = 0;
  std::atomic<bool> shutting_down_{false};
  std::mutex shutdown_mu_;
  std::condition_variable shutdown_cv_;
  bool shutdown_requested_ = false;

  std::mutex sessions_mu_;
  std::condition_variable sessions_cv_;
  std::list<std::weak_ptr<Session>> sessions_;
  std::size_t live_sessions_ = 0;

  struct FailLog {
    std::chrono::steady_clock::time_point last;
    std::size_t left_out = 0;
  };
  std::mutex fail_mu_;
  std::map<std::string, FailLog> fail_log_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    fd_ = stream_.socket().native_handle();
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
      remote_ = addr.to_string();
    }
  }

  void Start() {
    auto self = shared_from_this();
    asio::dispatch(stream_.get_executor(), [self] { self->Read(); });
  }

  // Closes the connection when it is waiting for a request, or only draining
  // what a refused request still sends (shutdown).
  void CloseIfIdle() {
    auto self = shared_from_this();
    asio::post(stream_.get_executor(), [self] {
      if (self->reading_ || self->lingering_) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->Close();
      }
    });
  }

  Server::Impl* server() { return &server_; }

  // Where this session stands in the server's list (set by Register).
  std::list<std::weak_ptr<Session>>::iterator registry_pos_;

 private:
  using State = RequestReader::State;

  // The next request of the connection.
  void Read() {
    if (server_.ShuttingDown()) return Done();
    reader_.Next();
    Continue();
  }

  void Continue() {
    switch (reader_.state()) {
      case State::Done:
        return Serve();
      case State::Reject:
        keep_alive_ = false;
        version_ = 11;
        return Write(reader_.Rejection(), true);
      case State::Closed:
        return Done();
      case State::NeedMore:
        break;
    }
    if (eof_) {
      // The peer has closed its sending side (perhaps while a request was
      // served): what it sent before is framed first, then the close.
      reader_.ReceivedEof();
      return Continue();
    }
    reading_ = true;
    auto [data, size] = reader_.ReadSpace();
    stream_.async_read_some(asio::buffer(data, size),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(beast::error_code ec, std::size_t n) {
    reading_ = false;
    if (n > 0) reader_.Received(n);
    if (ec) {
      if (ec != asio::error::eof) {
        server_.Fail("read", ec);
        return Done();
      }
      eof_ = true;
    }
    Continue();
  }

  void Serve() {
    version_ = reader_.Version();
    keep_alive_ = reader_.KeepAlive();
    auto req = std::make_shared<Request>(reader_.Take());
    req->remote_addr = remote_;

    const Route* route = Resolve(server_.router(), *req);
    if (!route) return Write(NotFound());
    if (route->exec == Exec::Inline) return Write(Run(*route, *req));

    // The handler runs on a worker under a context of its own, which ends
    // when the caller closes the connection meanwhile: its cloud calls stop.
    auto [ctx, cancel] = Context().WithCancel();
    auto self = shared_from_this();
    try {
      SharedWorkers().Submit([self, route, req, ctx = ctx] {
        Response resp;
        {
          ContextScope scope(ctx);
          resp = Run(*route, *req);
        }
        // What the socket takes at once goes out from here, so the caller
        // does not wait for an I/O thread to wake; that thread sends the rest
        // and goes on with the connection.
        auto answer = self->Prepare(std::move(resp));
        answer->sent = self->SendNow(answer->bytes);
        asio::post(self->stream_.get_executor(), [self, answer] { self->Answered(answer); });
      });
    } catch (const std::exception&) {
      return Write(Response::Text(503, "Service Unavailable"));
    }
    cancel_ = std::move(cancel);
    running_ = true;
    Watch();
  }

  // While a handler runs, the connection is still read: bytes of the next
  // request go to the reader (up to its buffer; then watching stops and the
  // request simply finishes), and the peer's close ends the handler's context.
  void Watch() {
    if (!running_ || peer_left_ || eof_) return;
    auto [data, size] = reader_.ReadSpace();
    if (size == 0) return;
    watching_ = true;
    stream_.async_read_some(asio::buffer(data, size),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->OnWatch(ec, n); });
  }

  void OnWatch(beast::error_code ec, std::size_t n) {
    watching_ = false;
    if (n > 0) reader_.Received(n);
    if (ec == asio::error::operation_aborted) {
      // Stopped by Answered, which left the answer to this handler (or by
      // the server's end, which drops it).
      if (!running_) Deliver();
      return;
    }
    if (ec) {
      if (ec != asio::error::eof) server_.Fail("read", ec);
      if (running_ || ec != asio::error::eof) {
        peer_left_ = true;
        if (running_) cancel_(Error("the caller closed the connection"));
      } else {
        eof_ = true;  // the answer came first: it is sent, then the close is read
      }
    }
    if (running_) return Watch();
    Deliver();
  }

  // The bytes of an answer, whether the connection stays open after it, and
  // how many went out already.
  struct Answer {
    std::string bytes;
    bool keep = false;
    std::size_t sent = 0;
  };

  // Any thread: keep_alive_ and version_ stay as they are while a request is served.
  std::shared_ptr<Answer> Prepare(Response resp) const {
    auto a = std::make_shared<Answer>();
    a->keep = keep_alive_ && !server_.ShuttingDown();
    a->bytes = SerializeAnswer(std::move(resp), version_, a->keep);
    return a;
  }

  // On a worker: sends what the socket takes without waiting, unless the
  // caller has left or the connection is closed.
  std::size_t SendNow(const std::string& bytes) {
    std::lock_guard lock(fd_mu_);
    if (closed_ || peer_left_.load()) return 0;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // On the I/O thread; a worker may be sending on the descriptor meanwhile.
  void Close() {
    std::lock_guard lock(fd_mu_);
    closed_ = true;
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  // On the I/O thread, once the handler has returned.
  void Answered(std::shared_ptr<Answer> answer) {
    running_ = false;
    cancel_ = nullptr;
    answer_ = std::move(answer);
    if (watching_) {
      // The read still pending completes (aborted, or with what it got) and
      // delivers the answer: one read at a time on the socket.
      beast::error_code ec;
      stream_.socket().cancel(ec);
      return;
    }
    Deliver();
  }

  // The answer goes nowhere once the caller has gone.
  void Deliver() {
    if (peer_left_) return Done();
    Send(std::move(answer_));
  }

  // Writes the answer; then reads the next request, or closes. After a
  // refused request the peer may still be sending: its bytes are read and
  // dropped for a short while before the close, so that the close does not
  // reset the connection before the peer has read the answer.
  void Write(Response resp, bool refused = false) { Send(Prepare(std::move(resp)), refused); }

  // Sends what is left of an answer.
  void Send(std::shared_ptr<Answer> out, bool refused = false) {
    const bool keep = out->keep;
    asio::async_write(stream_, asio::buffer(out->bytes.data() + out->sent, out->bytes.size() - out->sent),
                      [self = shared_from_this(), out, keep, refused](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->server_.Fail("write", ec);
                          return self->Done();
                        }
                        if (!keep) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          if (refused) return self->Linger();
                          return self->Done();
                        }
                        self->Read();
                      });
  }

  void Linger() {
    if (!lingering_) {
      lingering_ = true;
      drain_.resize(4096);
      stream_.expires_after(kLinger);
    }
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->server_.ShuttingDown()) return self->Done();
      self->Linger();
    });
  }

  void Done() {
    if (done_) return;
    done_ = true;
    Close();
    server_.Unregister(this);
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  RequestReader reader_;
  std::vector<char> drain_;
  std::string remote_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool reading_ = false;
  bool lingering_ = false;
  bool done_ = false;
  bool eof_ = false;  // the peer has closed its sending side
  // A blocking handler's run: its context's cancel function, whether it runs,
  // whether the connection is read meanwhile, whether the peer left, and the
  // answer waiting for that read to stop.
  Context::CancelFn cancel_;
  bool running_ = false;
  bool watching_ = false;
  std::atomic<bool> peer_left_{false};  // read by the worker that sends the answer
  std::shared_ptr<Answer> answer_;
  // The socket's descriptor, and whether it is closed: a worker sends on it
  // only under fd_mu_, so never on a descriptor closed and given to another.
  int fd_ = -1;
  std::mutex fd_mu_;
  bool closed_ = false;
};

void Server::Impl::Register(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(sessions_mu_);
  s->registry_pos_ = sessions_.insert(sessions_.end(), s);
  live_sessions_++;
}

void Server::Impl::Unregister(Session* s) {
  std::lock_guard lock(sessions_mu_);
  sessions_.erase(s->registry_pos_);
  live_sessions_--;
  sessions_cv_.notify_all();
}

namespace {

// Cores this process may run on (its CPU affinity), not every core of the machine.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// "host:port" with an optional [v6] host; empty host: every interface.
bool SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

}  // namespace

Status Server::Impl::Bind() {
  if (options_.handle_signals && !signals_) {
    sig_ioc_ = std::make_unique<asio::io_context>(1);
    signals_ = std::make_unique<asio::signal_set>(*sig_ioc_, SIGINT, SIGTERM);
  }
  std::string host, port;
  auto fail = [&](const std::string& why) { return Error("listen tcp " + options_.address + ": " + why); };
  if (!SplitHostPort(options_.address, host, port)) return fail("missing port in address");

  std::vector<tcp::endpoint> endpoints;
  {
    asio::io_context tmp;
    tcp::resolver resolver(tmp);
    beast::error_code ec;
    if (host.empty()) {
      unsigned long p = 0;
      try {
        std::size_t used = 0;
        p = std::stoul(port, &used);
        if (used != port.size() || p > 65535) return fail("invalid port " + port);
      } catch (...) {
        return fail("unknown port " + port);
      }
      endpoints.emplace_back(asio::ip::address_v6::any(), static_cast<unsigned short>(p));
      endpoints.emplace_back(asio::ip::address_v4::any(), static_cast<unsigned short>(p));
    } else {
      auto results = resolver.resolve(host, port, ec);
      if (ec) return fail("lookup " + host + ": " + ec.message());
      for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
  }

  int n = options_.io_threads > 0 ? options_.io_threads : UsableCores();
  if (n < 1) n = 1;
  workers_.clear();
  for (int i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());

  beast::error_code last;
  for (const auto& ep : endpoints) {
    auto acc = std::make_unique<tcp::acceptor>(workers_[0]->ioc);
    beast::error_code ec;
    acc->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6() && host.empty()) acc->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      port_ = acc->local_endpoint().port();
      acceptor_ = std::move(acc);
      accept_pause_ = std::make_unique<asio::steady_timer>(workers_[0]->ioc);
      return OK();
    }
    last = ec;
    // The first choice for every interface is dual-stack IPv6; fall back to IPv4
    // only where IPv6 is unavailable, never when the port itself is taken.
    if (ec == asio::error::address_in_use || ec == asio::error::access_denied) break;
  }
  workers_.clear();
  return fail("bind: " + last.message());
}

void Server::Impl::Accept() {
  Worker& target = *workers_[next_worker_];
  next_worker_ = (next_worker_ + 1) % workers_.size();
  acceptor_->async_accept(target.ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return OnAcceptError(ec);
    socket.set_option(tcp::no_delay(true), ec);
    auto s = std::make_shared<Session>(*this, std::move(socket));
    Register(s);
    s->Start();
    Accept();
  });
}

// An accept that failed is never retried at once: out of descriptors, the
// connection waits in the listen queue, and trying again straight away would
// only spin. Accepting pauses a moment and resumes; connections that close
// in the meantime make room.
void Server::Impl::OnAcceptError(const beast::error_code& ec) {
  if (ec == asio::error::operation_aborted || ShuttingDown()) return;
  Fail("accept", ec);
  accept_pause_->expires_after(kAcceptPause);
  accept_pause_->async_wait([this](beast::error_code wait_ec) {
    if (wait_ec || ShuttingDown()) return;
    Accept();
  });
}

void Server::Impl::Fail(std::string_view op, const beast::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor || ec == asio::error::not_connected ||
      ec == beast::error::timeout)
    return;
  std::string line = "http: " + std::string(op) + ": " + ec.message();
  if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
      line += " (open-file limit " + std::to_string(rl.rlim_cur) + ")";
    line += "; new connections wait until open ones close";
  }
  LogRateLimited(std::string(op) + ":" + ec.category().name() + ":" + std::to_string(ec.value()), line);
}

void Server::Impl::LogRateLimited(const std::string& key, const std::string& line) {
  auto now = std::chrono::steady_clock::now();
  std::size_t left_out = 0;
  {
    std::lock_guard lock(fail_mu_);
    auto [it, fresh] = fail_log_.try_emplace(key);
    if (!fresh && now - it->second.last < kFailLogInterval) {
      it->second.left_out++;
      return;
    }
    it->second.last = now;
    left_out = std::exchange(it->second.left_out, 0);
  }
  if (left_out == 0)
    log::Warn(line);
  else
    log::Warnf("{} ({} more like it left out)", line, left_out);
}

void Server::Impl::Serve() {
  Accept();
  for (auto& w : workers_) {
    Worker* wp = w.get();
    wp->thread = std::thread([wp] {
      auto guard = asio::make_work_guard(wp->ioc);
      wp->ioc.run();
    });
  }

  std::thread sig_thread;
  if (signals_) {
    WaitSignal(*signals_);
    sig_thread = std::thread([this] { sig_ioc_->run(); });
  }

  {
    std::unique_lock lock(shutdown_mu_);
    shutdown_cv_.wait(lock, [this] { return shutdown_requested_; });
  }

  // Stop accepting; close connections that wait for a request; let the rest finish.
  asio::post(workers_[0]->ioc, [this] {
    beast::error_code ec;
    acceptor_->close(ec);
    accept_pause_->cancel();
  });
  {
    std::lock_guard lock(sessions_mu_);
    for (auto& weak : sessions_)
      if (auto s = weak.lock()) s->CloseIfIdle();
  }
  {
    std::unique_lock lock(sessions_mu_);
    sessions_cv_.wait_for(lock, options_.shutdown_grace, [this] { return live_sessions_ == 0; });
  }

  // Grace period over: cut what remains. Handlers still running on workers
  // are not waited for; their late answers go nowhere.
  for (auto& w : workers_) w->ioc.stop();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  if (signals_) {
    beast::error_code ec;
    signals_->cancel(ec);
    sig_ioc_->stop();
    sig_thread.join();
  }
}

void Server::Impl::WaitSignal(asio::signal_set& signals) {
  signals.async_wait([this, &signals](beast::error_code ec, int) {
    if (ec) return;
    Shutdown();
    WaitSignal(signals);  // a second signal changes nothing
  });
}

void Server::Impl::Shutdown() {
  shutting_down_ = true;
  {
    std::lock_guard lock(shutdown_mu_);
    shutdown_requested_ = true;
  }
  shutdown_cv_.notify_all();
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}
Server::~Server() {
  // A handler still running on a blocking worker will post its answer to an
  // I/O context: keep the contexts alive rather than free them under it.
  if (SharedWorkers().Busy() > 0) (void)impl_.release();
}
Status Server::Bind() { return impl_->Bind(); }
void Server::Serve() { impl_->Serve(); }
void Server::Shutdown() { impl_->Shutdown(); }
unsigned short Server::Port() const { return impl_->port_; }

}  // namespace dravik::http
