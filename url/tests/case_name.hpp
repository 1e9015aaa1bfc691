// Names parameterised table rows after their `name` field, so a failure says which row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace talvoro::url::testing_support {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
    return std::string(row.param.name);
  }
};

}  // namespace talvoro::url::testing_support
