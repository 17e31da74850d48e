/*
 * Checks that hexColorComponents turns #RRGGBB and #RRGGBBAA text into four fractions in [0, 1],
 * with alpha 1 when only six digits are given, and rejects every other form. Each accepted result
 * is scaled back by 255 and truncated, which must give the original bytes, so a component even
 * slightly below k/255 fails.
 */
#include "calendar/ical/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace calpeek::ical {
namespace {

struct ColorCase {
  const char* name;
  const char* input;
  std::optional<std::vector<int>> bytes;  // the components times 255
};

class IcalHexColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(IcalHexColor, GivesComponentsThatTruncateBackToTheBytes) {
  const auto components = hexColorComponents(GetParam().input);
  // The result must be empty exactly when the case expects no bytes; only accepted inputs are
  // inspected further.
  ASSERT_EQ(components.has_value(), GetParam().bytes.has_value());
  if (!components) return;
  ASSERT_EQ(components->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE((*components)[i], 0.0);
    EXPECT_LE((*components)[i], 1.0);
    // Truncation rather than rounding: for 0x80 the component must be at least 128/255, so 0.50196
    // * 255 gives 128, while a value just under it would give 127.
    EXPECT_EQ(static_cast<int>(std::trunc((*components)[i] * 255)), (*GetParam().bytes)[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(IcalTexts, IcalHexColor,
    ::testing::Values(
        ColorCase{"SixDigits", "#1E90FF", std::vector<int>{0x1E, 0x90, 0xFF, 255}},
        ColorCase{"LowerCase", "#e67c73", std::vector<int>{0xE6, 0x7C, 0x73, 255}},
        ColorCase{"EightDigitsCarryAlpha", "#33B67980", std::vector<int>{0x33, 0xB6, 0x79, 0x80}},
        ColorCase{"SurroundingWhiteSpaceIgnored", "  #000000\r\n", std::vector<int>{0, 0, 0, 255}},
        ColorCase{"MissingHash", "1E90FF", std::nullopt},
        ColorCase{"ShortForm", "#FFF", std::nullopt},
        ColorCase{"SevenDigits", "#1E90FF0", std::nullopt},
        ColorCase{"NotHex", "#1E90FG", std::nullopt},
        ColorCase{"ColorName", "turquoise", std::nullopt},
        ColorCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(IcalHexColorBytes, EveryByteSurvivesTheRoundTrip) {
  for (int k = 0; k < 256; ++k) {
    char text[8];
    // Seven characters plus the terminating NUL fill text[8] exactly; only the first component is
    // checked because all three are k.
    std::snprintf(text, sizeof text, "#%02X%02X%02X", k, k, k);
    const auto components = hexColorComponents(text);
    ASSERT_TRUE(components);
    EXPECT_EQ(static_cast<int>(std::trunc((*components)[0] * 255)), k);
  }
}

}  // namespace
}  // namespace calpeek::ical
