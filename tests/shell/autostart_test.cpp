#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scratch.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AutostartEntryText, QuotesTheProgramAsADesktopEntryReaderUndoesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/vellumtide", R"("/usr/bin/vellumtide")"},
        {"/opt/Vellum tide/vellumtide", R"("/opt/Vellum tide/vellumtide")"},
        {"/home/a/it's/vt", R"("/home/a/it's/vt")"},
        {"/home/a/\"q\"/vt", R"("/home/a/\\"q\\"/vt")"},
        {"/home/$USER/`id`/vt", R"("/home/\\$USER/\\`id\\`/vt")"},
        {"/home/a\\b/vt", R"("/home/a\\\\b/vt")"},
        {"/home/100%u/vt", R"("/home/100%%u/vt")"},
        {"/home/a\nExec=/bin/sh/vt", R"("/home/a\nExec=/bin/sh/vt")"},
        {"/home/a\tb\r/vt", R"("/home/a\tb\r/vt")"},
    };
    for (const auto& [program, exec] : cases) {
        EXPECT_EQ(autostart_entry_text(program),
                  std::string("[Desktop Entry]\nType=Application\nName=Vellumtide\nExec=") + exec +
                      " --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
            << program;
    }
}

class AutostartTest : public ::testing::Test {
protected:
    fs::path dir = test_support::fresh_scratch("vt-autostart");
    AutostartEntry entry{dir / "autostart" / "app.tembrix.vellumtide.desktop",
                         "/opt/vellumtide/vellumtide"};
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) {
        fs::create_directories(entry.file.parent_path());
        std::ofstream(entry.file, std::ios::binary) << text;
    }
};

TEST_F(AutostartTest, EnabledWhenTheEntryIsThereAndNotHidden) {
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nExec=vt\n", true},
        {"", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\r\n", false},
        {"[Desktop Entry]\nName=a\n\tHidden=true", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nHidden=True\n", true},
        {"[Desktop Entry]\n#Hidden=true\n", true},
        {"[Desktop Entry]\nX-Hidden=true\n", true},
        {"[Desktop Action quit]\nHidden=true\n", true},
        {"[Desktop Action quit]\nHidden=true\n[Desktop Entry]\nHidden=true\n", false},
        {"Hidden=true\n[Desktop Entry]\n", true},
        // GNOME's settings turn an entry off with their own key.
        {"[Desktop Entry]\nExec=vt\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\r\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=False\n", true},
        {"[Desktop Action a]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=true\n", false},
    };
    for (const auto& [text, enabled] : cases) {
        write(text);
        EXPECT_EQ(autostart_is_enabled(entry), enabled) << text;
    }
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    EXPECT_EQ(autostart_is_enabled(entry), false);
    ASSERT_TRUE(autostart_enable(entry));
    EXPECT_EQ(read(entry.file), autostart_entry_text(entry.program));
    EXPECT_EQ(autostart_is_enabled(entry), true);
    EXPECT_FALSE(fs::exists(fs::path(entry.file).concat(".next")));

    // A hidden entry of the user's is replaced whole by enabling.
    write("[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(autostart_enable(entry));
    EXPECT_EQ(autostart_is_enabled(entry), true);

    ASSERT_TRUE(autostart_disable(entry));
    EXPECT_FALSE(fs::exists(entry.file));
    EXPECT_EQ(autostart_is_enabled(entry), false);
    EXPECT_TRUE(autostart_disable(entry)) << "removing an absent entry is no error";
}

TEST_F(AutostartTest, FaultsOfTheFileSystemAreReported) {
    fs::create_directories(entry.file);  // a folder where the entry belongs
    EXPECT_EQ(autostart_is_enabled(entry).error().text, "Is a directory (os error 21)");
    EXPECT_EQ(autostart_enable(entry).error().text, "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(fs::path(entry.file).concat(".next")));
    EXPECT_EQ(autostart_disable(entry).error().text, "Is a directory (os error 21)");

    fs::remove_all(dir / "autostart");
    std::ofstream(dir / "autostart") << "a file";  // a file where the folder belongs
    EXPECT_EQ(autostart_is_enabled(entry).error().text, "Not a directory (os error 20)");
    EXPECT_EQ(autostart_enable(entry).error().text, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vt::platform
