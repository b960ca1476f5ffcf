/*
 * Answers reboot lock requests over loopback HTTP and keeps a set of slot-holding IDs for each
 * group. The HTTP server's thread calls answer(), while a test may call refuse() and holders()
 * from its own thread, so one mutex guards the sets and the refusing flag. A request passes the
 * refusal, header and body checks before its operation is looked at.
 */
#include "support/fleet_lock_server.h"

#include <strings.h>

#include <nlohmann/json.hpp>

namespace hostprep::testing {

namespace {

HttpReply error(int status, const std::string& kind, const std::string& value) {
  HttpReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = nlohmann::json{{"kind", kind}, {"value", value}}.dump();
  return reply;
}

bool hasProtocolHeader(const HttpRequest& request) {
  for (const std::string& line : request.header_lines) {
    if (strcasecmp(line.c_str(), "fleet-lock-protocol: true") == 0) return true;
  }
  return false;
}

}  // namespace

// The HTTP server is the last member, so its thread starts after the state it uses exists and is
// joined before that state is destroyed.
FleetLockServer::FleetLockServer(std::size_t slots)
    : slots_(slots), server_([this](const HttpRequest& request) { return answer(request); }) {}

void FleetLockServer::refuse(bool refusing) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusing_ = refusing;
}

std::set<std::string> FleetLockServer::holders(const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = held_.find(group);
  return found == held_.end() ? std::set<std::string>{} : found->second;
}

HttpReply FleetLockServer::answer(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refusing_) return error(503, "unavailable", "the server is refusing requests");
  if (!hasProtocolHeader(request)) return error(400, "bad_request", "not a lock request");
  // Parsing without exceptions turns malformed JSON into a value that is no object, which the next
  // check answers with 400.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("client_params") || !body["client_params"].is_object() ||
      !body["client_params"].contains("id") || !body["client_params"]["id"].is_string() ||
      !body["client_params"].contains("group") || !body["client_params"]["group"].is_string()) {
    return error(400, "bad_request", "no client_params");
  }
  const std::string id = body["client_params"]["id"];
  // The first mention of a group creates it empty.
  std::set<std::string>& group = held_[body["client_params"]["group"].get<std::string>()];
  if (request.request_line == "POST /v1/pre-reboot HTTP/1.1") {
    // With one slot, a second request from its holder still succeeds, while another ID gets 409.
    if (group.count(id) == 0 && group.size() >= slots_) {
      return error(409, "failed_lock", "semaphore is full");
    }
    group.insert(id);
    return HttpReply{};
  }
  if (request.request_line == "POST /v1/steady-state HTTP/1.1") {
    group.erase(id);
    return HttpReply{};
  }
  return error(400, "bad_request", "no such operation");
}

}  // namespace hostprep::testing
