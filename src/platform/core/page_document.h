// The document a web view shows: the one its last load committed, never a pending load's target.
#pragma once

#include <cstdint>
#include <string>

namespace halvix::platform {

class PageDocument {
 public:
  // A load replaced the document: a new document at address.
  void commit(std::string address);
  // The committed document changed its address without a load (history API, fragment). Adopted
  // only when the origin stays: a document cannot change its origin, so anything else is a load.
  bool same_document(const std::string& address);

  bool committed() const { return generation_ != 0; }
  const std::string& address() const { return address_; }  // empty before the first commit
  std::uint64_t generation() const { return generation_; }  // counts commits
  // The view's address is elsewhere (a load pending), so the document may be replaced any moment.
  bool replacing(const std::string& active_address) const { return !committed() || active_address != address_; }

 private:
  std::string address_;
  std::uint64_t generation_ = 0;
};

}  // namespace halvix::platform
