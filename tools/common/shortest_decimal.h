// Numbers as smartpa-tune decode prints them, for the tools that print them without the
// block's model (the self-test).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The fewest decimals of value that encodes_back accepts, so decode and encode round-trip.
// encodes_back(x) is true when the decimal x encodes to the word value came from.
template <typename Value, typename EncodesBack>
std::string shortest_decimal(Value value, EncodesBack encodes_back) {
    char text[96];
    for (int digits = 0; digits <= 20; ++digits) {
        if constexpr (sizeof(Value) > sizeof(double)) {
            snprintf(text, sizeof(text), "%.*Lf", digits, value);
            if (encodes_back(strtold(text, nullptr))) break;
        } else {
            snprintf(text, sizeof(text), "%.*f", digits, value);
            if (encodes_back(strtod(text, nullptr))) break;
        }
    }
    return text;
}
