#pragma once
// Failures of one HTTP exchange. Callers tell them apart by type:
//
//   OperationCanceledError      the exchange was cancelled; passed on, never
//     HttpTimeoutError          turned into a result (the whole-exchange
//                               time-out is a cancellation too)
//   HttpRequestError            any other transport failure: bad address,
//     InvalidHeaderValueError   name resolution, refused or broken connection,
//                               TLS, an answer body over the size cap, a
//                               header value that cannot be sent
#include <stdexcept>
#include <string>

namespace ombrasil {

class OperationCanceledError : public std::runtime_error {
 public:
  OperationCanceledError() : std::runtime_error("The operation was canceled.") {}
  explicit OperationCanceledError(const std::string& message) : std::runtime_error(message) {}
};

class HttpTimeoutError : public OperationCanceledError {
 public:
  using OperationCanceledError::OperationCanceledError;
};

class HttpRequestError : public std::runtime_error {
 public:
  explicit HttpRequestError(const std::string& message) : std::runtime_error(message) {}
};

// A header value holding CR, LF or NUL would split or cut the request on
// the wire, so it is refused before anything is sent. The message names the
// header, never its value (values are often keys).
class InvalidHeaderValueError : public HttpRequestError {
 public:
  explicit InvalidHeaderValueError(const std::string& header_name)
      : HttpRequestError("The value of the header \"" + header_name +
                         "\" holds a line break or NUL character and cannot be sent."),
        header_name_(header_name) {}
  const std::string& header_name() const { return header_name_; }

 private:
  std::string header_name_;
};

}  // namespace ombrasil
