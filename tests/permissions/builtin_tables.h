// The built-in access tables, built once for a test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/permissions/access_tables.h"

namespace halvix::permissions {

inline const AccessTables& tables() {
  static const std::shared_ptr<const AccessTables> built = [] {
    auto r = build_access_tables();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error_text());
    return r.ok() ? *r : std::make_shared<const AccessTables>();
  }();
  return *built;
}

}  // namespace halvix::permissions
