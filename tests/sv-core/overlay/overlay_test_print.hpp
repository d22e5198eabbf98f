#pragma once
// Readable gtest output for the overlay records.
#include "model/api_types.hpp"

#include <ostream>

inline void PrintTo(const ApiResponse& r, std::ostream* os) {
    *os << r.status << " " << r.body;
}
