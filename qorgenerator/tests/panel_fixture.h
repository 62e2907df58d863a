// A generator panel in a real window at the tool's start-up size (1400 x 860) on a private
// 96-DPI display, with its settings and home folder in a temporary folder and its message
// boxes collected instead of shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorconvert/tests/private_display.h"
#include "qorgenerator/dpi.h"
#include "qorgenerator/generator_tab.h"
#include "qorgenerator/tests/temp_dir.h"

namespace qorgenerator::testing {

struct Box {
  std::string title, text;
};

template <class Tab = QORGeneratorTab>
class PanelTest : public ::testing::Test {
 protected:
  explicit PanelTest(const char* prefix) : dir_(prefix) {}
  void SetUp() override {
    ASSERT_TRUE(qorconvert::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    tab_.reset();
    interp_.reset();
  }
  // Builds the panel ".qg", fills the window with it and shows it.
  Tab& open() {
    tab_ = std::make_unique<Tab>(tk(), ".qg");
    tab_->_message_box = [this](const std::string&, const std::string& title, const std::string& text, bool) {
      boxes_.push_back({title, text});
    };
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    tk().call({"wm", "geometry", ".", "1400x860+0+0"});
    tk().update();
    return *tab_;
  }
  tk::Interp& tk() { return *interp_; }
  tk::Var& v(std::string_view name) { return tab_->var(name); }

  TempDir dir_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<Tab> tab_;
  std::vector<Box> boxes_;
};

}  // namespace qorgenerator::testing
