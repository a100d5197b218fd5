#include "http/wire.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace dravik::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// The elements of a comma-separated field value, white space trimmed, empty
// elements left out.
void SplitList(std::string_view value, std::vector<std::string_view>& out) {
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Bytes of the header fields as they count against the header limit.
std::size_t FieldBytes(const bhttp::fields& fields) {
  std::size_t n = 0;
  for (const auto& f : fields) n += f.name_string().size() + f.value().size() + 4;
  return n;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// reg-name = *( unreserved / pct-encoded / sub-delims ); an IPv4 address is one too.
bool IsRegName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c)) {
      return false;
    }
  }
  return true;
}

// What stands between the brackets of an IP-literal: an IPv6 address (no
// zone) or IPvFuture, "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IsIpLiteral(std::string_view s) {
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) {
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
    for (char c : s.substr(1, dot - 1))
      if (!IsHex(c)) return false;
    for (char c : s.substr(dot + 1))
      if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
    return true;
  }
  if (s.empty() || s.size() > 45) return false;
  for (char c : s)
    if (!IsHex(c) && c != ':' && c != '.') return false;
  in6_addr addr{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &addr) == 1;
}

// Host = uri-host [ ":" port ]: one host, never a list, a path or user
// information, and no white space or control bytes. Empty is allowed.
bool IsHostValue(std::string_view v) {
  std::string_view port;
  if (!v.empty() && v.front() == '[') {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos || !IsIpLiteral(v.substr(1, close - 1))) return false;
    std::string_view rest = v.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    std::size_t colon = v.find(':');
    if (!IsRegName(v.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = v.substr(colon + 1);
  }
  return std::all_of(port.begin(), port.end(), IsDigit);
}

// The budget error of a body reader (answered 503).
beast::error_code OverBudget() { return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory); }

// The bytes of a body taken from its budget, held until Release.
struct BodyCharge {
  BodyBudget* budget = nullptr;
  std::uint64_t held = 0;

  bool Take(std::uint64_t n) {
    if (!budget->TryTake(n)) return false;
    held += n;
    return true;
  }
  void Release() { budget->Give(std::exchange(held, 0)); }
};

// A string body whose buffer grows only as bytes arrive: at least doubling,
// from a few KiB, up to the announced length (a chunked body: the body
// limit), each growth taken from the budget first. Beast's own string body
// reserves an announced length before any of it has come.
struct CountedBody {
  struct value_type {
    std::string text;
    BodyCharge* charge = nullptr;  // set with the parser, before any body byte
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      limit_ = length ? std::min(*length, kBodyLimit) : kBodyLimit;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::string& text = body_.text;
      std::size_t extra = beast::buffer_bytes(buffers);
      std::uint64_t need = text.size() + extra;
      if (need > text.capacity()) {
        constexpr std::uint64_t kFirst = 4096;
        std::uint64_t cap = std::max({need, 2 * body_.charge->held, kFirst});
        cap = std::min(cap, std::max(need, limit_));
        if (!body_.charge->Take(cap - body_.charge->held)) {
          ec = OverBudget();
          return 0;
        }
        std::string bigger;
        bigger.reserve(cap);
        bigger.append(text);
        text.swap(bigger);
      }
      for (auto b : beast::buffers_range_ref(buffers)) text.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return extra;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::uint64_t limit_ = kBodyLimit;
  };
};

}  // namespace

bool BodyBudget::TryTake(std::uint64_t n) {
  std::uint64_t held = held_.load();
  do {
    if (n > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + n));
  return true;
}

void BodyBudget::Give(std::uint64_t n) {
  if (n > 0) held_.fetch_sub(n);
}

BodyBudget& SharedBodyBudget() {
  static BodyBudget* budget = new BodyBudget(kUnfinishedBodiesLimit);
  return *budget;
}

struct RequestReader::Impl {
  explicit Impl(BodyBudget& budget) { charge.budget = &budget; }
  ~Impl() { charge.Release(); }

  beast::flat_buffer buffer{kHeaderLimit};
  BodyCharge charge;
  std::optional<bhttp::request_parser<CountedBody>> parser;
  State state = State::NeedMore;
  Response rejection;
  bool header_checked = false;
  std::size_t header_bytes = 0;   // request line and fields (so far, until the header is done)
  std::size_t field_bytes = 0;    // the fields alone, when the header was done
  std::size_t extension_bytes = 0;
  Request request;
  unsigned version = 11;
  bool keep_alive = true;

  // Beast keeps a reference to it: it lives as long as the reader.
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk_header =
      [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
        extension_bytes += extensions.size();
        if (header_bytes + extension_bytes > kHeaderLimit) ec = bhttp::error::header_limit;
      };

  void Start() {
    parser.emplace();
    charge.Release();
    parser->get().body().charge = &charge;
    parser->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    parser->body_limit(kBodyLimit);
    parser->eager(false);  // stop after the header: it is checked before any body byte
    parser->on_chunk_header(on_chunk_header);
    state = State::NeedMore;
    rejection = Response{};
    header_checked = false;
    header_bytes = field_bytes = extension_bytes = 0;
    request = Request{};
    version = 11;
    keep_alive = true;
  }

  void Reject(int status, const char* text) {
    // Nothing of a refused body is kept.
    std::string().swap(parser->get().body().text);
    charge.Release();
    state = State::Reject;
    rejection = Response::Text(status, text);
    keep_alive = false;
  }

  void RejectFor(const beast::error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
      return Reject(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return Reject(413, "Request Entity Too Large");
    if (ec == OverBudget()) return Reject(503, "Service Unavailable");
    Reject(400, "Bad Request");
  }

  // The framing rules the parser leaves to its user. A request whose body
  // length is in doubt is refused, never guessed at: a guess that differs
  // from a proxy's lets the rest of the body pass as a request of its own.
  void CheckHeader() {
    header_checked = true;
    // The parser takes the request line apart as soon as it is whole, and
    // limits the fields alone: the limit holds for both together.
    if (header_bytes > kHeaderLimit) return Reject(431, "Request Header Fields Too Large");
    const auto& msg = parser->get();
    version = msg.version();
    field_bytes = FieldBytes(msg.base());

    // Exactly one Host in HTTP/1.1; never two in any version.
    std::size_t hosts = msg.count(bhttp::field::host);
    if (hosts > 1 || (hosts == 0 && version >= 11)) return Reject(400, "Bad Request");
    if (hosts == 1) {
      auto host = msg[bhttp::field::host];
      if (!IsHostValue(std::string_view(host.data(), host.size()))) return Reject(400, "Bad Request");
    }

    // Transfer-Encoding: the codings of every such field in order must end in
    // one "chunked" (the parser has already refused it beside Content-Length).
    std::vector<std::string_view> codings;
    bool has_te = false;
    for (auto [it, end] = msg.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
      has_te = true;
      SplitList(std::string_view(it->value().data(), it->value().size()), codings);
    }
    if (has_te) {
      if (version < 11) return Reject(400, "Bad Request");
      std::size_t chunked = 0;
      for (auto c : codings)
        if (beast::iequals(c, "chunked")) chunked++;
      if (codings.empty() || !beast::iequals(codings.back(), "chunked") || chunked != 1)
        return Reject(400, "Bad Request");
      // Another coding under the chunked one: the body is framed, but no
      // handler could read it.
      if (codings.size() > 1) return Reject(501, "Not Implemented");
    }

    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    request.headers.reserve(8);
    for (const auto& f : msg) request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    parser->eager(true);
  }

  void Finish() {
    auto msg = parser->release();
    // Trailer fields count with the header; they are not handed on, so
    // nothing sent after the body can stand in for a header field.
    std::size_t trailer_bytes = FieldBytes(msg.base()) - field_bytes;
    if (header_bytes + extension_bytes + trailer_bytes > kHeaderLimit)
      return Reject(431, "Request Header Fields Too Large");
    keep_alive = msg.keep_alive();
    request.body = std::move(msg.body().text);
    state = State::Done;
  }

  // Parses what the buffer holds as far as it goes.
  void Parse() {
    while (state == State::NeedMore && buffer.size() > 0) {
      beast::error_code ec;
      std::size_t n = parser->put(buffer.data(), ec);
      buffer.consume(n);
      if (!header_checked) header_bytes += n;
      if (ec == bhttp::error::need_more) break;
      if (ec) return RejectFor(ec);
      if (!header_checked && parser->is_header_done()) {
        CheckHeader();
        if (state != State::NeedMore) return;
      }
      if (parser->is_done()) return Finish();
      if (n == 0) break;
    }
    // A line or header section that does not fit the buffer.
    if (state == State::NeedMore && buffer.size() >= buffer.max_size())
      Reject(431, "Request Header Fields Too Large");
  }
};

RequestReader::RequestReader(BodyBudget& budget) : impl_(std::make_unique<Impl>(budget)) { impl_->Start(); }
RequestReader::~RequestReader() = default;

void RequestReader::Next() {
  impl_->Start();
  impl_->Parse();
}

std::pair<char*, std::size_t> RequestReader::ReadSpace() {
  auto& b = impl_->buffer;
  // What the buffer holds free, at least 512 bytes: an idle connection keeps
  // a small buffer.
  std::size_t room = beast::read_size(b, 65536);
  if (room == 0) return {nullptr, 0};
  auto space = b.prepare(room);
  return {static_cast<char*>(space.data()), space.size()};
}

void RequestReader::Received(std::size_t n) {
  impl_->buffer.commit(n);
  if (impl_->state == State::NeedMore) impl_->Parse();
}

void RequestReader::ReceivedEof() {
  auto& d = *impl_;
  if (d.state != State::NeedMore) return;
  if (!d.parser->got_some() && d.buffer.size() == 0) {
    d.state = State::Closed;
    return;
  }
  // Cut short inside a request (a body that ends at the close is not one of
  // a request's framings).
  d.Reject(400, "Bad Request");
}

void RequestReader::Feed(std::string_view data) {
  while (!data.empty() && impl_->state == State::NeedMore) {
    auto [p, room] = ReadSpace();
    if (room == 0) break;
    std::size_t n = std::min(room, data.size());
    std::copy(data.data(), data.data() + n, p);
    data.remove_prefix(n);
    Received(n);
  }
}

RequestReader::State RequestReader::state() const { return impl_->state; }
bool RequestReader::Started() const { return impl_->parser->got_some() || impl_->buffer.size() > 0; }

Request RequestReader::Take() {
  impl_->charge.Release();
  return std::move(impl_->request);
}
unsigned RequestReader::Version() const { return impl_->version; }
bool RequestReader::KeepAlive() const { return impl_->keep_alive; }
Response RequestReader::Rejection() const { return impl_->rejection; }

std::string SerializeAnswer(Response resp, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> res(static_cast<bhttp::status>(resp.status), version);
  res.set(bhttp::field::content_type, resp.content_type);
  res.body() = std::move(resp.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> sr(res);
  std::string out;
  out.reserve(res.body().size() + 256);
  beast::error_code ec;
  while (!sr.is_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      out += beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
    if (ec) break;
  }
  return out;
}

}  // namespace dravik::http
