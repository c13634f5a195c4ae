#include "relay/relay_setup.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/fields.hpp"
#include "relay/relay_url.hpp"

namespace quillo::RelaySetup {
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {
constexpr long kApiTimeoutMs = 60000;
constexpr long kProbeTimeoutMs = 8000;
// Far above any answer we expect (the front page, a script list): a host that streams without end
// is cut off instead of filling memory.
constexpr size_t kMaxBody = 16u << 20;

const char* const kShortToken = "That doesn't look like a Cloudflare key. Copy all of it.";
const char* const kNoWorker = "The relay is missing from this copy of the app.";
const char* const kRefused =
    "Cloudflare refused the key. Make a new one with the MAKE KEY button and paste all of it.";
const char* const kNoAccount = "This key can't reach any Cloudflare account.";
const char* const kNoSubdomain =
    "Cloudflare could not make a workers.dev address for this account. Open Workers & Pages once "
    "in the Cloudflare dashboard, then try again.";

void randomBytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw Failure("no secure random source");
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

size_t codePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Goes into a header line: anything that could end or split it is refused.
bool headerSafe(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x21 || u == 0x7F;
  });
}

// Letters, digits and "-" in dot-separated labels: what may stand in a host name. Anything else in
// an answer would end up in the stored relay host and the pairing address.
bool hostLabels(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string stringAt(const json& j, const char* key) { return str(field(j, key)).value_or(""); }

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Response {
  long status = 0;
  std::string body;
};

struct Transfer {
  std::string* body;
  const Cancel* cancel;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body->size() + size * n > kMaxBody) return 0;  // aborts the transfer
  t->body->append(data, size * n);
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->cancelled() ? 1 : 0;
}

// One HTTP exchange. Throws Failure with curl's description when no HTTP answer came.
Response fetch(const std::string& url, const std::string& method,
               const std::vector<std::string>& headers, const std::string* body, long timeoutMs,
               const Cancel* cancel) {
  ensureCurl();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw Failure("cannot make an HTTP request");
  std::unique_ptr<curl_slist, CurlFree> list;
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) throw Failure("cannot make an HTTP request");
    list.release();
    list.reset(next);
  }
  Response r;
  Transfer t{&r.body, cancel};
  char error[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw Failure(error[0] ? error : curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

std::string readWorker(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (file.empty() || !in) throw Failure(kNoWorker);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(kNoWorker);
  return bytes;
}

std::string newUUID() {
  unsigned char b[16];
  randomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}
}  // namespace

Endpoints Endpoints::fromEnvironment() {
  Endpoints e;
  if (const char* api = std::getenv("QUILLO_CLOUDFLARE_API"); api && *api) {
    e.apiBase = api;
    while (!e.apiBase.empty() && e.apiBase.back() == '/') e.apiBase.pop_back();
  }
  if (const char* domain = std::getenv("QUILLO_WORKERS_DOMAIN"); domain && *domain)
    e.workersDomain = domain;
  return e;
}

std::string Endpoints::workerHost(const std::string& subdomain) const {
  if (isLoopbackHost(workersDomain)) return workersDomain;
  return std::string(kScriptName) + "." + subdomain + "." + workersDomain;
}

void Cancel::cancel() {
  {
    std::lock_guard lk(m_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool Cancel::cancelled() const {
  std::lock_guard lk(m_);
  return cancelled_;
}

bool Cancel::wait(std::chrono::milliseconds d) const {
  std::unique_lock lk(m_);
  return !cv_.wait_for(lk, d, [this] { return cancelled_; });
}

json api(const Endpoints& e, const std::string& token, const std::string& method,
         const std::string& path, const ojson* body, const std::string* raw,
         const std::string& type, const Cancel* cancel) {
  std::vector<std::string> headers{"Authorization: Bearer " + token,
                                   // the body goes at once, without waiting for a 100 Continue
                                   "Expect:"};
  std::string payload;
  const std::string* send = nullptr;
  if (body) {
    payload = body->dump();
    send = &payload;
    headers.push_back("Content-Type: application/json");
  } else if (raw) {
    send = raw;
    headers.push_back("Content-Type: " + type);
  }
  const Response r =
      fetch(e.apiBase + "/client/v4" + path, method, headers, send, kApiTimeoutMs, cancel);
  json answer = json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) answer = json::object();
  if (field(answer, "success") == true) return field(answer, "result");
  if (r.status == 401 || r.status == 403) throw Failure(kRefused);
  if (const json& errors = field(answer, "errors"); errors.is_array())
    for (const auto& err : errors)
      if (auto m = stringAt(err, "message"); !m.empty()) throw Failure(m);
  throw Failure("Cloudflare answered " + std::to_string(r.status));
}

ojson metadata(bool scriptExists) {
  ojson m = {{"main_module", "worker.js"},
             {"compatibility_date", "2026-05-01"},
             {"bindings", ojson::array({ojson{{"type", "durable_object_namespace"},
                                              {"name", "ROOMS"},
                                              {"class_name", "Room"}}})}};
  if (!scriptExists)
    m["migrations"] = {{"new_tag", "v1"}, {"new_sqlite_classes", ojson::array({"Room"})}};
  return m;
}

Multipart multipart(const ojson& meta, std::string_view script, std::string boundary) {
  if (boundary.empty()) boundary = "ql-" + newUUID();
  const std::string crlf = "\r\n";
  std::string b;
  b.reserve(script.size() + 512);
  b += "--" + boundary + crlf;
  b += R"(Content-Disposition: form-data; name="metadata"; filename="metadata.json")" + crlf;
  b += "Content-Type: application/json" + crlf + crlf;
  b += meta.dump() + crlf;
  b += "--" + boundary + crlf;
  b += R"(Content-Disposition: form-data; name="worker.js"; filename="worker.js")" + crlf;
  b += "Content-Type: application/javascript+module" + crlf + crlf;
  b.append(script);
  b += crlf + "--" + boundary + "--" + crlf;
  return {std::move(b), "multipart/form-data; boundary=" + boundary};
}

std::string newSubdomainName() {
  static constexpr std::string_view kLetters = "abcdefghijkmnpqrstuvwxyz23456789";
  static_assert(kLetters.size() == 32);  // 256 is a multiple: a byte masked to 5 bits is uniform
  unsigned char b[8];
  randomBytes(b, sizeof b);
  std::string name = "ql-";
  for (unsigned char c : b) name += kLetters[c & 31];
  return name;
}

std::string deploy(const Deploy& d, std::string pasted, const Progress& progress) {
  const std::string token(trim(pasted));
  if (codePoints(token) < kMinTokenLength || !headerSafe(token)) throw Failure(kShortToken);
  const std::string script = readWorker(d.worker);
  const Endpoints& e = d.endpoints;
  auto call = [&](const std::string& method, const std::string& path, const ojson* body = nullptr) {
    return api(e, token, method, path, body, nullptr, "", d.cancel);
  };

  progress("CHECKING THE KEY…");
  const json accounts = call("GET", "/accounts");
  // The id goes into every path below: one that could step out of it is no account of ours.
  const std::string id =
      accounts.is_array() && !accounts.empty() ? stringAt(accounts[0], "id") : "";
  if (!hostLabels(id) || id.find('.') != std::string::npos) throw Failure(kNoAccount);
  const std::string account = "/accounts/" + id;

  progress("FINDING YOUR WORKERS ADDRESS…");
  std::string subdomain;
  try {
    subdomain = stringAt(call("GET", account + "/workers/subdomain"), "subdomain");
  } catch (const Failure&) {
    // An account without one answers with an error: it gets one below.
  }
  if (!hostLabels(subdomain)) subdomain.clear();
  for (int attempt = 0; subdomain.empty() && attempt < kSubdomainAttempts; ++attempt) {
    if (d.cancel && d.cancel->cancelled()) throw Failure("stopped");
    const std::string name = newSubdomainName();
    const ojson body = {{"subdomain", name}};
    try {
      const json r = call("PUT", account + "/workers/subdomain", &body);
      if (!r.is_object()) continue;
      subdomain = stringAt(r, "subdomain");
      if (!hostLabels(subdomain)) subdomain = name;
    } catch (const Failure&) {
      // Most often the name is taken: the next attempt draws a fresh one.
    }
  }
  if (subdomain.empty()) throw Failure(kNoSubdomain);

  progress("UPLOADING THE RELAY…");
  bool exists = false;
  try {
    const json scripts = call("GET", account + "/workers/scripts");
    if (scripts.is_array())
      exists = std::any_of(scripts.begin(), scripts.end(),
                           [](const json& s) { return stringAt(s, "id") == kScriptName; });
  } catch (const Failure&) {
    // Unknown: upload as new, with the class declared.
  }
  const Multipart upload = multipart(metadata(exists), script);
  const std::string scriptPath = account + "/workers/scripts/" + kScriptName;
  api(e, token, "PUT", scriptPath, nullptr, &upload.body, upload.type, d.cancel);

  progress("TURNING ON THE ADDRESS…");
  const ojson on = {{"enabled", true}, {"previews_enabled", false}};
  call("POST", scriptPath + "/subdomain", &on);

  const std::string host = e.workerHost(subdomain);
  progress("WAITING FOR " + upper(host) + "…");
  const Cancel never;
  const Cancel& cancel = d.cancel ? *d.cancel : never;
  for (int probe = 1; probe <= d.probes; ++probe) {
    if (answers(host, &cancel)) break;
    // Called off (the service is stopping): the host is returned as after the last probe.
    if (probe < d.probes && !cancel.wait(d.probeEvery)) break;
  }
  return host;
}

bool answers(const std::string& host, const Cancel* cancel) {
  const std::string url = (isLoopbackHost(host) ? "http://" : "https://") + host + "/";
  try {
    const Response r = fetch(url, "GET", {"Cache-Control: no-cache", "Pragma: no-cache"}, nullptr,
                             kProbeTimeoutMs, cancel);
    return r.status == 200 && r.body.find(kMarker) != std::string::npos;
  } catch (const Failure&) {
    return false;
  }
}

std::optional<std::string> cleanHost(std::string_view text) {
  std::string s(trim(text));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto scheme = s.find("://"); scheme != std::string::npos) s.erase(0, scheme + 3);
  s = s.substr(0, s.find('/'));
  s = s.substr(0, s.find('?'));
  if (isLoopbackHost(s)) return s;
  const bool ok = s.find('.') != std::string::npos && std::all_of(s.begin(), s.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
                  });
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace quillo::RelaySetup
