#pragma once
// Recorded answers for unit tests of cloud clients, the way Libcloud tests its
// drivers: a transport (clients::httpc::Transport) that answers each request
// from a recorded file picked by method and path (and query, where a rule
// names one), or by the Action of an EC2 Query call, and records every
// request it gets. No socket is opened.
//
//   RecordedCloud cloud("gce");                       // tests/fixtures/gce/
//   cloud.On("GET", "/projects/p/zones", "zones.json");
//   cloud.OnBody("GET", "/projects/p/zones/z", 404, R"({"error":{...}})");
//   auto compute = clients::gce::NewCompute(tokens, cloud.Transport());
//   auto zones = compute.ZonesList("p", {});
//   EXPECT_EQ(cloud.Count("GET", "/projects/p/zones"), 1u);
//
// Matching: the first rule whose method is the request's and whose path is
// the end of the request's path (at a "/" boundary; the request's path as
// sent, percent-escapes and all) wins; a rule path with a query ("/x?page=2")
// also needs each of its name=value pairs in the request's query. OnAction
// rules match an EC2 Query call by its Action (form body or query). Several
// answers given for the same rule are served in order, the last repeating.
// A request no rule answers fails as a transport error "no recorded answer
// for <METHOD> <path>" and is listed by Unanswered().
//
// Ordered steps, for a conversation whose order matters (retries, polls):
//
//   cloud.Then("POST", "/oauth2/token", 200, token);       // first this
//   cloud.ThenAction("DescribeRegions", 503, busy).Times(3); // then this, three times
//   cloud.ThenFail("", "", clients::httpc::Failure::Io);     // then any request fails
//   ...
//   EXPECT_EQ(cloud.StepsLeft(), 0u);
//
// A request is matched against the next step first (an empty method, path
// or action matches anything), then against the rules. One that neither
// answers fails as above, the text naming the step that was expected
// instead ("no recorded answer for GET /x: step 2 of 3 expects POST /y").
// Delay(d) makes the answer added last (rule or step) wait d before it is
// given, outside the lock, so that other requests are answered meanwhile.

#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clients/http/client.h"

namespace dravik::testing {

class RecordedCloud {
 public:
  // dir: a folder of recorded files, relative to tests/fixtures/ unless absolute.
  explicit RecordedCloud(std::string dir = {}) : state_(std::make_shared<State>()) {
    std::filesystem::path p(dir);
    state_->dir = p.is_absolute() ? p : std::filesystem::path(DRAVIK_FIXTURES_DIR) / p;
  }

  // Answers method + path with the bytes of file (in the folder) and status.
  RecordedCloud& On(std::string method, std::string path, const std::string& file, long status = 200,
                    clients::httpc::Headers headers = {}) {
    return OnBody(std::move(method), std::move(path), status, Read(file), std::move(headers));
  }
  // Answers method + path with body (written in the test) and status.
  RecordedCloud& OnBody(std::string method, std::string path, long status, std::string body,
                        clients::httpc::Headers headers = {}) {
    return Add(Rule{std::move(method), std::move(path), {}, {}}, Make(status, std::move(body), std::move(headers)));
  }
  // Answers method + path with these answers in turn, the last repeating.
  RecordedCloud& On(std::string method, const std::string& path, std::vector<clients::httpc::Response> answers) {
    for (auto& r : answers) Add(Rule{method, path, {}, {}}, std::move(r));
    return *this;
  }
  // Answers an EC2 Query call (POST form body or GET query) by its Action.
  RecordedCloud& OnAction(std::string action, const std::string& file, long status = 200) {
    return OnActionBody(std::move(action), status, Read(file));
  }
  RecordedCloud& OnActionBody(std::string action, long status, std::string body) {
    return Add(Rule{{}, {}, std::move(action), {}}, Make(status, std::move(body), XmlType()));
  }
  // Fails method + path as the transport would (connection refused: Failure::Connect).
  RecordedCloud& Fail(std::string method, std::string path, clients::httpc::Failure failure,
                      std::string reason = "recorded failure") {
    return Add(Rule{std::move(method), std::move(path), {}, {}},
               clients::httpc::FailureError("", failure, std::move(reason)));
  }

  // The next step: a request of method and path (either empty: any) gets
  // status and body.
  RecordedCloud& Then(std::string method, std::string path, long status, std::string body,
                      clients::httpc::Headers headers = {}) {
    return AddStep(Rule{std::move(method), std::move(path), {}, {}}, Make(status, std::move(body), std::move(headers)));
  }
  // The next step: an EC2 Query call of action (empty: any request) gets status and body.
  RecordedCloud& ThenAction(std::string action, long status, std::string body) {
    Rule expect{{}, {}, std::move(action), {}};
    expect.any = expect.action.empty();
    return AddStep(std::move(expect), Make(status, std::move(body), XmlType()));
  }
  // The next step: a request of method and path (either empty: any) fails as the transport would.
  RecordedCloud& ThenFail(std::string method, std::string path, clients::httpc::Failure failure,
                          std::string reason = "recorded failure") {
    return AddStep(Rule{std::move(method), std::move(path), {}, {}},
                   clients::httpc::FailureError("", failure, std::move(reason)));
  }
  // The step added last is expected n times in all (n >= 1).
  RecordedCloud& Times(std::size_t n) {
    std::scoped_lock lock(state_->mu);
    if (state_->steps.empty() || n == 0) throw std::logic_error("Times: no step to repeat, or n is 0");
    state_->steps.back().times = n;
    return *this;
  }
  // The answer added last (rule or step) waits d before it is given.
  RecordedCloud& Delay(std::chrono::milliseconds d) {
    std::scoped_lock lock(state_->mu);
    Answer* last = state_->last_step ? &state_->steps.back().answer
                   : state_->last_rule < state_->rules.size() ? &state_->rules[state_->last_rule].answers.back()
                                                               : nullptr;
    if (last == nullptr) throw std::logic_error("Delay: no answer to delay");
    last->delay = d;
    return *this;
  }
  // Steps not taken yet (a step expected n times counts n).
  std::size_t StepsLeft() const {
    std::scoped_lock lock(state_->mu);
    std::size_t n = 0;
    for (std::size_t i = state_->step; i < state_->steps.size(); ++i)
      n += state_->steps[i].times - state_->steps[i].taken;
    return n;
  }

  // Forgets every rule, step and request, for the next case of a table.
  void Clear() {
    std::scoped_lock lock(state_->mu);
    state_->rules.clear();
    state_->steps.clear();
    state_->step = 0;
    state_->last_step = false;
    state_->last_rule = static_cast<std::size_t>(-1);
    state_->requests.clear();
    state_->unanswered.clear();
  }

  // The transport to hand to a client. It shares this object's rules and
  // records; it may outlive the object.
  clients::httpc::Transport Transport() const {
    auto st = state_;
    return [st](const clients::httpc::Request& req) { return st->Answer(req); };
  }

  // Every request received, in order.
  std::vector<clients::httpc::Request> Requests() const {
    std::scoped_lock lock(state_->mu);
    return state_->requests;
  }
  // How many requests a rule with this method and path would match.
  std::size_t Count(const std::string& method, const std::string& path) const {
    std::scoped_lock lock(state_->mu);
    Rule probe{method, path, {}, {}};
    std::size_t n = 0;
    for (const auto& r : state_->requests) n += Matches(probe, r);
    return n;
  }
  // Requests of this EC2 Action.
  std::vector<clients::httpc::Request> ActionCalls(const std::string& action) const {
    std::scoped_lock lock(state_->mu);
    std::vector<clients::httpc::Request> out;
    for (const auto& r : state_->requests)
      if (ActionOf(r) == action) out.push_back(r);
    return out;
  }
  // "<METHOD> <path>" of requests no rule answered.
  std::vector<std::string> Unanswered() const {
    std::scoped_lock lock(state_->mu);
    return state_->unanswered;
  }

  // The contents of a file of the folder (throws when it cannot be read).
  std::string Read(const std::string& file) const {
    std::ifstream in(state_->dir / file, std::ios::binary);
    if (!in) throw std::runtime_error("no recorded file " + (state_->dir / file).string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Parts of a URL as the rules see them.
  static std::string PathOf(std::string_view url) {
    auto scheme = url.find("://");
    auto start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (start == std::string_view::npos) return "/";
    auto end = url.find_first_of("?#", start);
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  static std::string QueryOf(std::string_view url) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return {};
    auto hash = url.find('#', q);
    return std::string(url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1));
  }
  // The value of name in a form or query string ("a=1&b=2"), raw; empty when absent.
  static std::string FormValue(std::string_view form, std::string_view name) {
    for (const auto& pair : Split(form, '&')) {
      auto eq = pair.find('=');
      if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    }
    return {};
  }
  // The value of a request's header (name in any case); empty when absent.
  static std::string HeaderOf(const clients::httpc::Request& r, std::string_view name) {
    auto lower = [](std::string_view v) {
      std::string out(v);
      for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    for (const auto& [k, v] : r.headers)
      if (lower(k) == lower(name)) return v;
    return {};
  }
  static std::string ActionOf(const clients::httpc::Request& r) {
    std::string a = FormValue(r.body, "Action");
    return a.empty() ? FormValue(QueryOf(r.url), "Action") : a;
  }

 private:
  struct Answer {
    Result<clients::httpc::Response> out;
    std::chrono::milliseconds delay{0};
  };
  struct Rule {
    std::string method;
    std::string path;  // may end in "?name=value&..." ("?name": any value)
    std::string action;
    std::vector<Answer> answers;
    std::size_t next = 0;
    bool any = false;  // a step that takes any request
  };
  struct Step {
    Rule expect;
    Answer answer;
    std::size_t times = 1;
    std::size_t taken = 0;
  };

  static clients::httpc::Response Make(long status, std::string body, clients::httpc::Headers headers) {
    clients::httpc::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }
  static clients::httpc::Headers XmlType() { return {{"Content-Type", "text/xml;charset=UTF-8"}}; }

  static std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    while (!s.empty()) {
      auto p = s.find(sep);
      out.emplace_back(s.substr(0, p));
      if (p == std::string_view::npos) break;
      s.remove_prefix(p + 1);
    }
    return out;
  }

  static bool Matches(const Rule& rule, const clients::httpc::Request& req) {
    if (rule.any) return true;
    if (!rule.action.empty()) return ActionOf(req) == rule.action;
    if (!rule.method.empty() && rule.method != req.method) return false;
    std::string_view want = rule.path;
    std::string_view want_query;
    if (auto q = want.find('?'); q != std::string_view::npos) {
      want_query = want.substr(q + 1);
      want = want.substr(0, q);
    }
    std::string path = PathOf(req.url);
    if (path.size() < want.size() || path.compare(path.size() - want.size(), want.size(), want) != 0) return false;
    if (path.size() > want.size() && !want.empty() && want.front() != '/' && path[path.size() - want.size() - 1] != '/')
      return false;
    auto have = Split(QueryOf(req.url), '&');
    for (const auto& pair : Split(want_query, '&')) {
      bool found = false;
      bool name_only = pair.find('=') == std::string::npos;
      for (const auto& h : have) found = found || h == pair || (name_only && h.substr(0, h.find('=')) == pair);
      if (!found) return false;
    }
    return true;
  }

  static std::string Describe(const Rule& r) {
    if (r.any) return "any request";
    if (!r.action.empty()) return "Action=" + r.action;
    return (r.method.empty() ? std::string("any method") : r.method) + " " + (r.path.empty() ? "any path" : r.path);
  }

  struct State {
    std::filesystem::path dir;
    std::mutex mu;
    std::vector<Rule> rules;
    std::vector<Step> steps;
    std::size_t step = 0;  // the next step expected
    bool last_step = false;  // the answer added last: a step's, or the last of rules[last_rule]
    std::size_t last_rule = static_cast<std::size_t>(-1);
    std::vector<clients::httpc::Request> requests;
    std::vector<std::string> unanswered;

    Result<clients::httpc::Response> Answer(const clients::httpc::Request& req) {
      bool answered = true;
      auto [out, delay] = Pick(req, answered);
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if (!out.ok() && answered) {
        // A scripted transport failure, named after this request's method.
        const Error& e = out.error();
        std::string text = req.method + e.Message();
        return Error(std::move(text)).KeepCause(e);
      }
      return out;
    }

    RecordedCloud::Answer Pick(const clients::httpc::Request& req, bool& answered) {
      std::scoped_lock lock(mu);
      requests.push_back(req);
      if (step < steps.size() && Matches(steps[step].expect, req)) {
        Step& s = steps[step];
        if (++s.taken == s.times) ++step;
        return s.answer;
      }
      for (auto& r : rules) {
        if (!Matches(r, req)) continue;
        auto out = r.answers[std::min(r.next, r.answers.size() - 1)];
        ++r.next;
        return out;
      }
      std::string what = req.method + " " + PathOf(req.url);
      if (std::string action = ActionOf(req); !action.empty()) what += " (Action=" + action + ")";
      unanswered.push_back(req.method + " " + PathOf(req.url));
      std::string text = "no recorded answer for " + what;
      if (step < steps.size())
        text += ": step " + std::to_string(step + 1) + " of " + std::to_string(steps.size()) + " expects " +
                Describe(steps[step].expect);
      else if (!steps.empty())
        text += ": all " + std::to_string(steps.size()) + " steps were taken";
      answered = false;
      return {Error(std::move(text)), {}};
    }
  };

  RecordedCloud& Add(Rule rule, Result<clients::httpc::Response> answer) {
    std::scoped_lock lock(state_->mu);
    state_->last_step = false;
    for (std::size_t i = 0; i < state_->rules.size(); ++i) {
      Rule& r = state_->rules[i];
      if (r.method == rule.method && r.path == rule.path && r.action == rule.action) {
        r.answers.push_back({std::move(answer), {}});
        state_->last_rule = i;
        return *this;
      }
    }
    rule.answers.push_back({std::move(answer), {}});
    state_->rules.push_back(std::move(rule));
    state_->last_rule = state_->rules.size() - 1;
    return *this;
  }
  RecordedCloud& AddStep(Rule expect, Result<clients::httpc::Response> answer) {
    std::scoped_lock lock(state_->mu);
    state_->steps.push_back(Step{std::move(expect), {std::move(answer), {}}});
    state_->last_step = true;
    return *this;
  }

  std::shared_ptr<State> state_;
};

}  // namespace dravik::testing
