#pragma once

#include <stdexcept>

// A request the server refuses with 400.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The body ended before the closing boundary: the client was cut off.
struct IncompleteBody : std::runtime_error {
    using std::runtime_error::runtime_error;
};
