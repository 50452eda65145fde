#pragma once

// What the main window's buttons stand for, once for every front-end: the board's keys (the byte
// each sends and the name screen readers and tooltips give it, since its own text is an arrow or
// an abbreviation) and the rate buttons.
#include "boardprotocol.h"

#include <array>
#include <string>
#include <string_view>

enum class Rate { Every1000, Every500, None };

struct KeyButton {
    std::string_view name; // the component's
    BoardKey key;
    std::string_view spokenName;
};

constexpr std::array<KeyButton, 4> kKeyButtons{{{"bthRight", BoardKey::Right, "Right key"},
                                                {"btnLeft", BoardKey::Left, "Left key"},
                                                {"btnOk", BoardKey::Ok, "OK key"},
                                                {"btnEsc", BoardKey::Escape, "Escape key"}}};

struct RateChoice {
    std::string_view name;
    Rate rate;
};

constexpr std::array<RateChoice, 3> kRateButtons{{{"RadioButton1000", Rate::Every1000},
                                                  {"RadioButton500", Rate::Every500},
                                                  {"RadioButtonNone", Rate::None}}};

// A key button's tooltip: "Sends the board its Left key".
inline std::string KeyToolTip(const KeyButton &button)
{
    return "Sends the board its " + std::string(button.spokenName);
}

// The component that selects `rate`.
constexpr std::string_view RateButtonName(Rate rate)
{
    for (const RateChoice &b : kRateButtons)
        if (b.rate == rate)
            return b.name;
    return {};
}
