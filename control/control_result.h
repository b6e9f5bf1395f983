// What a control request comes back with: the server's JSON object, or why there is none. A
// failure keeps its reason, so the window log can say what went wrong, not only that it did.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace qb {

// A control request's reply: a JSON object, or nothing.
using Reply = std::optional<nlohmann::json>;

// Why a control request brought no reply.
struct ControlFailure {
  enum class Kind {
    Refused,      // nobody listens at the server's address
    TimedOut,     // no whole reply within the request's limit
    TooLong,      // the reply passed the cap on its size
    HttpStatus,   // a status other than 2xx, with a body that is not a JSON object
    NotAnObject,  // a 2xx status with a body that is not a JSON object (empty included)
    Failed,       // anything else: a broken connection, no address to send to
  };
  Kind kind = Kind::Failed;
  int status = 0;       // HttpStatus: the status answered
  double limit = 0;     // TimedOut: the request's limit, seconds
  std::string message;  // Failed: the HTTP library's words
  bool operator==(const ControlFailure&) const = default;

  static ControlFailure of(Kind kind) {
    ControlFailure failure;
    failure.kind = kind;
    return failure;
  }
  static ControlFailure timedOut(double limit) {
    ControlFailure failure = of(Kind::TimedOut);
    failure.limit = limit;
    return failure;
  }
  static ControlFailure httpStatus(int status) {
    ControlFailure failure = of(Kind::HttpStatus);
    failure.status = status;
    return failure;
  }
  static ControlFailure failed(std::string message) {
    ControlFailure failure = of(Kind::Failed);
    failure.message = std::move(message);
    return failure;
  }
};

// The reason as a window-log phrase: "the server answered HTTP 403", "no reply within 3 s",
// "the connection was refused", "the reply was over 1 MiB", "the reply was not a JSON object",
// "the request failed: MESSAGE".
std::string failureReason(const ControlFailure& failure);

class ControlReply {
 public:
  ControlReply(nlohmann::json object) : reply_(std::move(object)) {}
  ControlReply(ControlFailure failure) : failure_(std::move(failure)) {}
  // The JSON object the server answered with; nothing on a failure.
  const Reply& reply() const { return reply_; }
  // Why there is no reply; nothing when there is one.
  const std::optional<ControlFailure>& failure() const { return failure_; }

 private:
  Reply reply_;
  std::optional<ControlFailure> failure_;
};

}  // namespace qb
