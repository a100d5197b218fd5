#include "clients/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "context/context.h"
#include "text/text.h"

namespace dravik::clients::httpc {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why a call was stopped from one of its own callbacks.
enum class Stop {
  None,
  Aborted,    // should_abort, cancelled, write_body or read_body said so
  TooLarge,   // the answer outgrew kMaxAnswerBytes
  Idle,       // no byte moved for the idle bound
  Cancelled,  // the call's context ended
};

struct CallState {
  const Request* req = nullptr;
  Response* resp = nullptr;
  std::size_t body_offset = 0;
  Stop stop = Stop::None;
  CURL* handle = nullptr;

  Context ctx;
  // GET and HEAD change nothing at the cloud: they may be cut at any point.
  bool reading = false;
  // The connection is set up and the request is about to go out.
  bool sent = false;

  // The idle clock: the byte counts of the last move and when it happened.
  std::chrono::milliseconds idle{kIdleTimeoutMs};
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  std::size_t header_bytes = 0;
  std::size_t seen_headers = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();

  // True when the call may be cut now because its context ended.
  bool CancelNow() {
    if (stop != Stop::None) return true;
    if ((reading || !sent) && ctx.Done()) {
      stop = Stop::Cancelled;
      return true;
    }
    return false;
  }
};

// Keeps n more bytes of an answer body, within kMaxAnswerBytes. The buffer
// grows in powers of two (the bound is one), so that it never holds more
// room than the bound: an answer just under it does not reserve twice its
// size.
bool Keep(CallState& st, const char* data, std::size_t n) {
  static_assert(std::has_single_bit(kMaxAnswerBytes));
  std::string& body = st.resp->body;
  if (n > kMaxAnswerBytes - body.size()) {
    st.stop = Stop::TooLarge;
    return false;
  }
  std::size_t need = body.size() + n;
  if (need > body.capacity()) body.reserve(std::max(std::bit_ceil(need), std::size_t{16} << 10));
  body.append(data, n);
  return true;
}

std::size_t WriteCb(char* ptr, std::size_t size, std::size_t nmemb, void* userdata) {
  auto* st = static_cast<CallState*>(userdata);
  std::size_t n = size * nmemb;
  if (st->req->on_response_bytes) st->req->on_response_bytes(n);
  long status = 0;
  if (st->req->write_body) curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &status);
  if (st->req->write_body && status >= 200 && status < 300) {
    if (!st->req->write_body(ptr, n)) {
      st->stop = Stop::Aborted;
      return 0;
    }
    return n;
  }
  return Keep(*st, ptr, n) ? n : 0;
}

// Called before the request goes out, once the connection is set up: the
// last point where a call that changes something can still be cut.
int PrereqCb(void* userdata, char*, char*, int, int) {
  auto* st = static_cast<CallState*>(userdata);
  if (st->CancelNow()) return CURL_PREREQFUNC_ABORT;
  st->sent = true;
  return CURL_PREREQFUNC_OK;
}

// libcurl calls it while the exchange runs, also while nothing moves (the
// transfer loop wakes at least every tick).
int ProgressCb(void* userdata, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* st = static_cast<CallState*>(userdata);
  if ((st->req->should_abort && st->req->should_abort()) || (st->req->cancelled && st->req->cancelled())) {
    st->stop = Stop::Aborted;
    return 1;
  }
  if (st->CancelNow()) return 1;
  auto now = std::chrono::steady_clock::now();
  if (dlnow != st->seen_down || ulnow != st->seen_up || st->header_bytes != st->seen_headers) {
    st->seen_down = dlnow;
    st->seen_up = ulnow;
    st->seen_headers = st->header_bytes;
    st->moved = now;
  } else if (now - st->moved >= st->idle) {
    st->stop = Stop::Idle;
    return 1;
  }
  return 0;
}

std::size_t ReadCb(char* buf, std::size_t size, std::size_t nitems, void* userdata) {
  auto* st = static_cast<CallState*>(userdata);
  std::size_t cap = size * nitems;
  std::size_t n = 0;
  if (st->req->read_body) {
    n = st->req->read_body(buf, cap);
    if (n == kReadAbort) {
      st->stop = Stop::Aborted;
      return CURL_READFUNC_ABORT;
    }
  } else {
    const std::string& body = st->req->body;
    n = std::min(cap, body.size() - st->body_offset);
    std::copy_n(body.data() + st->body_offset, n, buf);
    st->body_offset += n;
  }
  if (n > 0 && st->req->on_request_bytes) st->req->on_request_bytes(n);
  return n;
}

std::size_t HeaderCb(char* buf, std::size_t size, std::size_t nitems, void* userdata) {
  auto* st = static_cast<CallState*>(userdata);
  std::size_t n = size * nitems;
  st->header_bytes += n;
  std::string_view line(buf, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a 100 Continue or a redirect) starts a new header set.
    st->resp->headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  st->resp->headers.emplace_back(std::string(text::TrimSpace(line.substr(0, colon))),
                                 std::string(text::TrimSpace(line.substr(colon + 1))));
  return n;
}

bool IsLoopbackUrl(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return false;
  auto host = url.substr(p + 3);
  return host.rfind("127.", 0) == 0 || host.rfind("localhost", 0) == 0 || host.rfind("[::1]", 0) == 0;
}

Failure Classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return Failure::None;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Failure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Timeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Failure::Io;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Failure::Tls;
    default:
      return Failure::Other;
  }
}

// How long the transfer loop waits at most between two looks at what libcurl
// does not report itself: the idle bound, and a request's own abort checks
// (a function polled, so looked at more often). The end of the call's context
// wakes the loop at once.
constexpr int kTickMs = 1000;
constexpr int kPolledTickMs = 200;

// Runs the exchange. The loop wakes when the call's context ends, so that the
// call is cut at once, also where libcurl would not call the progress
// callback (name resolution, connection set-up).
CURLcode Perform(CURL* h, CallState& st) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m, h) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_FAILED_INIT;
  }
  int tick = st.req->should_abort || st.req->cancelled ? kPolledTickMs : kTickMs;
  // An idle bound overshoots by at most a quarter of itself.
  tick = static_cast<int>(std::clamp<long long>(st.idle.count() / 4, 50, tick));
  Context::Hook wake = st.ctx.OnDone([m] { curl_multi_wakeup(m); });
  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (st.CancelNow()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, tick, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  wake.Reset();  // no wake-up may reach the handle once it is freed
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  return rc;
}

// The easy handle of one call. A worker thread keeps the handle of its last
// call and resets it for the next: a burst of calls on parked workers makes
// no new handles, which measured dearer than the rest of a call's set-up.
// Connections are never kept between calls (CURLOPT_FORBID_REUSE), and a
// handle whose call did not end cleanly is dropped, so a parked worker holds
// no descriptor.
class EasyHandle {
 public:
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() { Drop(); }

  // The thread's handle, reset; or a new one when the thread's is in use (a
  // call made from inside another call's callback). Null on failure.
  static EasyHandle* Acquire(std::unique_ptr<EasyHandle>& spare) {
    thread_local EasyHandle mine;
    EasyHandle* h = &mine;
    if (h->busy_) {
      spare = std::make_unique<EasyHandle>();
      h = spare.get();
    }
    // A kept handle was reset when its last call gave it back.
    if (!h->easy_ && !(h->easy_ = curl_easy_init())) return nullptr;
    h->busy_ = true;
    return h;
  }
  // Back to the thread; kept for the next call only after a clean end.
  void Release(bool clean) {
    if (clean) {
      curl_easy_reset(easy_);
    } else {
      Drop();
    }
    busy_ = false;
  }

  CURL* get() const { return easy_; }

 private:
  void Drop() {
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }

  CURL* easy_ = nullptr;
  bool busy_ = false;
};

// "64 MiB", "180 s", "300 ms": a bound as the errors name it.
std::string Bound(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}
std::string Bound(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The error of a call whose context has ended: its cause as the reason.
Error Refused(std::string_view method, const Context& ctx) {
  auto cause = ctx.Cause();
  return FailureError(method, Failure::Other, cause ? cause->Message() : Canceled().Message());
}

}  // namespace

namespace {

// Calls f(segment, last) for every segment of the URL's path (after the host,
// before any query or fragment); stops when f returns true, and returns that.
template <class F>
bool AnySegment(std::string_view url, F&& f) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string_view::npos) return false;
  std::string_view path = url.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/'
    auto end = path.find('/');
    std::string_view seg = path.substr(0, end);
    if (f(seg, end == std::string_view::npos)) return true;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end);
  }
  return false;
}

}  // namespace

bool HasDotSegment(std::string_view url) {
  return AnySegment(url, [](std::string_view seg, bool) { return seg == "." || seg == ".."; });
}

bool HasEmptySegment(std::string_view url) {
  return AnySegment(url, [](std::string_view seg, bool last) { return seg.empty() && !last; });
}

Status CheckPath(const Request& req) {
  if (HasDotSegment(req.url))
    return FailureError(req.method, Failure::Other, "the path holds a \".\" or \"..\" segment");
  if (!req.allow_empty_segments && HasEmptySegment(req.url))
    return FailureError(req.method, Failure::Other, "the path holds an empty segment");
  return OK();
}

std::string_view FailureCode(Failure failure) {
  switch (failure) {
    case Failure::None: return {};
    case Failure::Connect: return "CouldNotConnect";
    case Failure::Timeout: return "TimedOut";
    case Failure::Io: return "ConnectionBroken";
    case Failure::Tls: return "CertificateRefused";
    case Failure::Other: break;
  }
  return "TransportFailed";
}

Failure FailureOf(const Error& err) {
  if (err.HttpStatus() != 0) return Failure::None;
  for (Failure f : {Failure::Connect, Failure::Timeout, Failure::Io, Failure::Tls, Failure::Other})
    if (err.CloudCode() == FailureCode(f)) return f;
  return Failure::None;
}

Error FailureError(std::string_view method, Failure failure, std::string_view reason) {
  ErrorKind kind = failure == Failure::Connect   ? ErrorKind::CouldNotConnect
                   : failure == Failure::Timeout ? ErrorKind::TimedOut
                                                 : ErrorKind::Other;
  std::string text(method);
  text.append(" request failed: ").append(reason);
  return Error(std::move(text), kind, std::string(FailureCode(failure)));
}

Result<Response> Send(const Transport& transport, const Request& req) {
  if (auto st = CheckPath(req); !st) return st.error();
  if (transport) return transport(req);
  return Do(req);
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualFold(k, name)) return v;
  return {};
}

Result<Response> Do(const Request& req) {
  if (auto st = CheckPath(req); !st) return st.error();
  Context ctx = Context::Current();
  if (ctx.Done()) return Refused(req.method, ctx);
  GlobalInit();
  std::unique_ptr<EasyHandle> spare;
  EasyHandle* handle = EasyHandle::Acquire(spare);
  if (!handle) return FailureError(req.method, Failure::Other, "cannot create a client handle");
  // A call left by an exception drops its handle: the handle still points at
  // this call's state and header list.
  struct Held {
    EasyHandle* handle;
    ~Held() {
      if (handle) handle->Release(false);
    }
  } held{handle};
  CURL* h = handle->get();
  Response resp;
  CallState st;
  st.req = &req;
  st.resp = &resp;
  st.handle = h;
  st.ctx = std::move(ctx);
  st.reading = req.method == "GET" || req.method == "HEAD";
  if (req.idle_timeout_ms > 0) st.idle = std::chrono::milliseconds(req.idle_timeout_ms);
  const long connect_ms = req.connect_timeout_ms > 0 ? req.connect_timeout_ms : kConnectTimeoutMs;

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Some URLs come from the caller (a GCE token_uri, an S3-compatible
  // endpoint): never let one reach a local file or another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.no_proxy || IsLoopbackUrl(req.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &PrereqCb);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &st);
  if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  if (req.insecure_tls) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (req.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

  bool has_body = req.read_body || !req.body.empty() || req.method == "POST" || req.method == "PUT" ||
                  req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadCb);
    curl_easy_setopt(h, CURLOPT_READDATA, &st);
    curl_off_t size = req.read_body ? static_cast<curl_off_t>(req.body_size) : static_cast<curl_off_t>(req.body.size());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
    if (text::EqualFold(k, "Expect")) has_expect = true;
  }
  if (has_body && !has_expect) list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  if (req.body_size < 0 && req.read_body) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = Perform(h, st);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  // The handle keeps pointers to the list and to this call's state until reset.
  held.handle = nullptr;
  handle->Release(rc == CURLE_OK && st.stop == Stop::None);
  curl_slist_free_all(list);

  switch (st.stop) {
    case Stop::None:
      break;
    case Stop::Aborted:
      return FailureError(req.method, Failure::Other, "transfer aborted");
    case Stop::TooLarge:
      return FailureError(req.method, Failure::Other, "the answer is larger than " + Bound(kMaxAnswerBytes));
    case Stop::Idle:
      return FailureError(req.method, Failure::Timeout, "nothing sent or received for " + Bound(st.idle));
    case Stop::Cancelled:
      return Refused(req.method, st.ctx);
  }
  if (rc != CURLE_OK) {
    // The connect bound, unless the exchange's own limit is the shorter one.
    if (rc == CURLE_OPERATION_TIMEDOUT && !st.sent && (req.timeout_ms <= 0 || connect_ms < req.timeout_ms))
      return FailureError(req.method, Failure::Timeout,
                          "no connection within " + Bound(std::chrono::milliseconds(connect_ms)));
    return FailureError(req.method, Classify(rc), curl_easy_strerror(rc));
  }
  return resp;
}

std::string Endpoint(const char* env_var, std::string_view fallback) {
  const char* v = env_var ? std::getenv(env_var) : nullptr;
  if (v && *v) return v;
  return std::string(fallback);
}

namespace {
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
std::string Percent(std::string_view s, bool plus_for_space) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (plus_for_space && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string EscapeSegment(std::string_view s) { return Percent(s, false); }
std::string EscapeQuery(std::string_view s) { return Percent(s, false); }
std::string EscapeForm(std::string_view s) { return Percent(s, true); }

std::string Join(std::string_view base, std::string_view path) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  out += '/';
  out += path;
  return out;
}

std::string_view StatusText(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string StatusLine(long status) {
  std::string out = std::to_string(status);
  if (auto text = StatusText(status); !text.empty()) out.append(" ").append(text);
  return out;
}

}  // namespace dravik::clients::httpc
