#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A number given on quendrixctl's command line, as the number it was written
// as. The text must pass the panel's numeric conversion (parseInt32): the
// same spellings are accepted and the same ones refused. The value, though,
// is the written one, not the 32-bit pattern the conversion turns it into:
// "-0xFFFFFF01" is -4294967041 here (the conversion wraps it to 255), and
// "$FFFFFFFF" is 4294967295 (the conversion gives -1). A caller that checks
// this value against its range thus refuses a number that only fits after
// wrapping.
//
// Nothing when the text does not convert.
std::optional<int64_t> parseWrittenNumber(std::string_view text);
