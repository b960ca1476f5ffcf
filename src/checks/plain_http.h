#ifndef HOSTPREP_CHECKS_PLAIN_HTTP_H_
#define HOSTPREP_CHECKS_PLAIN_HTTP_H_

#include <chrono>
#include <optional>

#include "checks/answer_head.h"
#include "checks/url.h"

namespace hostprep {

// One GET over plain HTTP/1.1, sent by hostprep itself: to `target` directly, or through the
// plain-HTTP `proxy` when it is not null. Setting up the connection, name lookup included,
// must end by `connect_deadline`, and the answer's head must be in by `deadline`; the body is
// never read. The request carries Host and "Accept: */*" only. nullopt on every failure.
std::optional<AnswerHead> plainHttpGet(const UrlParts& target, const UrlParts* proxy,
                                       std::chrono::steady_clock::time_point connect_deadline,
                                       std::chrono::steady_clock::time_point deadline);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_PLAIN_HTTP_H_
