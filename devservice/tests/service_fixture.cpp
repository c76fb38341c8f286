/*
 * Helpers shared by the service tests: they build query strings and input envelopes, speak raw
 * HTTP over a socket the test drives itself, and find the service's end of a connection.
 * RawConnection connects when it is built. A caller sends a head from request_head and a body
 * framed with chunk(), then answer() reads until the head and its Content-Length body have both
 * arrived. local_port and service_end_of let a test find the in-process server socket paired with
 * its own connection. data_of and error_of unpack one answer element.
 */
#include "service_fixture.hpp"

namespace devservice_test {

// Letters, digits and the keep set pass through unchanged; every other byte becomes "%" and two
// uppercase hex digits, for example '{' becomes "%7B". Multibyte UTF-8 is encoded one byte at a
// time.
std::string percent_encode(const std::string& s) {
  std::string out;
  const char* keep = "-_.!~*'()";
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr(keep, c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// With members {"x"} the result is
// {"json":{"x":null},"meta":{"values":{"x":["undefined"]},"v":1}}. A null input becomes an object
// once a member is added.
Json envelope(const Json& input, const std::vector<std::string>& undefined_members) {
  Json env{{"json", input}};
  if (!undefined_members.empty()) {
    Json values = Json::object();
    for (const auto& m : undefined_members) {
      env["json"][m] = nullptr;
      values[m] = Json::array({"undefined"});
    }
    env["meta"] = Json{{"values", values}, {"v", 1}};
  }
  return env;
}

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  timeval limit{20, 0};  // a service that never answers fails the test instead of hanging it
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT records a failed connect but still finishes construction, so send() on that socket then
  // returns false.
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
}
RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(const std::string& bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE in the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::pair<int, Json> RawConnection::answer(std::chrono::milliseconds wait) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + wait;
  std::size_t head_end = std::string::npos;
  while (true) {
    head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto length_at = got.find("Content-Length: ");
      // The answer is complete once the body after the blank line is as long as Content-Length: a
      // head ending at 100 with length 20 needs 124 bytes. An answer without Content-Length never
      // counts as complete and runs until the wait expires.
      if (length_at < head_end && got.size() >= head_end + 4 + std::stoul(got.substr(length_at + 16))) break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {0, nullptr};
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {0, nullptr};
    got.append(buf, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 " is 9 characters long, so the status digits are bytes 9 to 11. A body that is not
  // JSON is returned as a discarded value, not thrown.
  return {std::stoi(got.substr(9, 3)), Json::parse(got.substr(head_end + 4), nullptr, false)};
}

std::string chunk(const std::string& data) {
  char size[32];
  // The size is written in lowercase hex, so "hello" becomes "5\r\nhello\r\n", and empty data
  // gives the final "0\r\n\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string request_head(const std::string& method, const std::string& target, const std::string& token,
                         const std::string& framing, const std::string& type) {
  // framing is one header line without its CRLF, such as a Content-Length or Transfer-Encoding
  // line. The Authorization line is left out for an empty token, and the last "\r\n" ends the
  // head.
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + type + "\r\n" + framing + "\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "\r\n";
}

namespace {
int port_of(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Returns -1 when the lookup fails or the address is not IPv4. A listening socket has no peer,
  // so getpeername never matches it.
  if (name(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}
}  // namespace

int RawConnection::local_port() const { return port_of(fd_, ::getsockname); }

int service_end_of(int port, int peer_port) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code error;
    // The error_code overload turns an unreadable entry into an empty path, which is skipped like
    // any fd that is not a socket.
    if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) != 0) continue;
    if (port_of(fd, ::getsockname) == port && port_of(fd, ::getpeername) == peer_port) return fd;
  }
  return -1;
}

// at() throws on a missing key, so handing a failed call to data_of throws inside the test instead
// of yielding null.
const Json& data_of(const Json& element) { return element.at("result").at("data").at("json"); }
const Json& error_of(const Json& element) { return element.at("error").at("json"); }

}  // namespace devservice_test
