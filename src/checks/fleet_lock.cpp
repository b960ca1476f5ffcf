#include "checks/fleet_lock.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "checks/curl_http.h"
#include "checks/proxy.h"
#include "common/ascii.h"

namespace hostprep {

namespace {

// hostprep's own application ID: fixed for good, as every host's ID towards a lock server is
// derived from it, and a slot held under an ID is given back only under the same one.
constexpr std::array<unsigned char, 16> kApplicationId = {
    0x5b, 0x0e, 0x93, 0x41, 0xc7, 0x2d, 0x4a, 0x86, 0x9f, 0x13, 0x6e, 0xd8, 0x20, 0xb4, 0x71, 0xa5};

// A lock server's answer is a small JSON document; anything larger is not one.
constexpr std::size_t kAnswerLimit = std::size_t{64} * 1024;

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reason shown in a log line: the server's text on one line, bounded.
std::string oneLine(std::string text) {
  constexpr std::size_t kShown = 200;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (text.size() > kShown) text.replace(kShown, std::string::npos, "...");
  return text;
}

}  // namespace

std::string fleetLockBody(std::string_view id, std::string_view group) {
  return R"({"client_params":{"id":")" + std::string(id) + R"(","group":")" + std::string(group) +
         R"("}})";
}

std::string fleetLockAddress(std::string_view server, std::string_view operation) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server) + std::string(operation);
}

std::string lockGroupFault(std::string_view group) {
  if (group.empty()) return "the group is empty";
  for (const char c : group) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-') {
      return "a group holds only letters, digits, '.', '_' and '-'";
    }
  }
  return "";
}

Result<std::string> hostLockId(std::string_view machine_id) {
  if (!machine_id.empty() && machine_id.back() == '\n') machine_id.remove_suffix(1);
  std::array<unsigned char, 16> key{};
  if (machine_id.size() != 2 * key.size()) return Error{"the machine ID is not 32 hex digits"};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hexValue(machine_id[2 * i]);
    const int low = hexValue(machine_id[2 * i + 1]);
    if (high < 0 || low < 0) return Error{"the machine ID is not 32 hex digits"};
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), kApplicationId.data(),
           kApplicationId.size(), digest.data(), &length) == nullptr ||
      length < key.size()) {
    return Error{"the host's lock ID could not be derived"};
  }
  // Marked as a random (version 4) UUID, as an ID derived from the machine ID is one in form.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < key.size(); ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0f];
  }
  return id;
}

std::string fleetLockReason(std::string_view body) {
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return "";
  std::string reason;
  for (const char* field : {"kind", "value"}) {
    const auto found = document.find(field);
    if (found == document.end() || !found->is_string()) continue;
    if (!reason.empty()) reason += ": ";
    reason += found->get<std::string>();
  }
  return oneLine(reason);
}

Result<FleetLockAnswer> postFleetLock(const FleetLockCall& call, std::chrono::milliseconds limit) {
  const std::string url = fleetLockAddress(call.server, call.operation);
  const std::string proxy = proxyForUrl(url, [](const char* name) { return std::getenv(name); });
  const std::vector<std::string> headers = {"fleet-lock-protocol: true",
                                            "Content-Type: application/json"};
  Result<Answer> answer =
      curlPost(url, proxy, headers, fleetLockBody(call.id, call.group), limit, limit, kAnswerLimit);
  if (!answer) return Error{textWithoutPassword(answer.error().text, url)};
  return FleetLockAnswer{.status = answer->status,
                         .reason = answer->status == 200 ? "" : fleetLockReason(answer->body)};
}

}  // namespace hostprep
