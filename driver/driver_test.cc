/*
 * Checks the hexadecimal parser and the .EXE name test against tables of texts and expected
 * results. The parser returns nothing and answers through the global CurrentValue, so its test
 * sets that before each call and reads it after.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>

namespace loxa {
namespace {

TEST(ParseHex, ValuesOfTexts) {
  struct Case {
    std::string text;
    std::int32_t value;
  };
  // In 100000000 the ninth digit shifts the 1 out of the 32 bits, leaving 0. FFFFFFFE stays -2,
  // since only values above FFFFh as signed numbers become InvalidValue.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"100", 0x100},
      {"1234", 0x1234},
      {"ffff", 0xFFFF},
      {"FfFf", 0xFFFF},
      {"1a2b", 0x1A2B},
      {"10000", InvalidValue},
      {"0000FFFF", 0xFFFF},
      {"00010000", InvalidValue},
      {"12G4", InvalidValue},
      {"1234H", InvalidValue},
      {"12 ", InvalidValue},
      {" 12", InvalidValue},
      {"+", InvalidValue},
      {"-", InvalidValue},
      {"7FFFFFFF", InvalidValue},
      {"FFFFFFFF", InvalidValue},
      {"FFFFFFFF0", InvalidValue},   // stops after the eighth F
      {"1FFFFFFFF", InvalidValue},   // reaches FFFFFFFFh at the last digit
      {"1FFFFFFFF0", InvalidValue},  // and stops there, though a digit follows
      {"FFFFFFFE", -2},
      {"80000000", INT32_MIN},
      {"100000000", 0},
      {"100001234", 0x1234},
      {"\xC1", InvalidValue},  // bytes from 80h up are not upper-cased
      {std::string(300, '0') + "1", 1},
  };
  for (const Case& c : cases) {
    // No case expects this value, so a call that stored nothing would fail.
    CurrentValue = 12345;
    ParseHex(c.text);
    EXPECT_EQ(CurrentValue, c.value) << "text \"" << c.text << "\"";
  }
}

TEST(NameIsExe, FindsTheExtensionAnywhere) {
  struct Case {
    std::string name;
    bool exe;
  };
  // .EX is shorter than the four characters compared, so the loop never starts.
  const Case cases[] = {
      {"PROG.EXE", true},
      {"prog.exe", true},
      {"Prog.ExE", true},
      {"A.EXEC", true},
      {"TOOLS.EXE.BAK", true},
      {"dir.exe/prog.com", true},
      {std::string(300, 'a') + ".EXE", true},
      {"PROG.COM", false},
      {"PROGEXE", false},
      {"PROG.EX", false},
      {".EX", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NameIsExe(c.name), c.exe) << c.name;
}

}  // namespace
}  // namespace loxa
