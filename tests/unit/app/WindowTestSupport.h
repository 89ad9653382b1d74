#pragma once

// What the window tests share: a private data folder and installation folder, the settings opened
// there, a test brand, the scripted prompter, and stand-ins for the desktop's opener and file
// dialog.

#include "TempFolder.h"
#include "app/DesktopOpener.h"
#include "app/FileDialog.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "platform/fake/FakeRegistry.h"
#include "prompts/ScriptedPrompter.h"
#include "settings/ConfigManager.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pb::test {

/// Records every file it is asked to open.
class RecordingOpener : public DesktopOpener {
public:
    bool OpenFile(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
};

/// Answers the file dialog with a set path (empty: cancelled) and records the filters asked for.
class ScriptedFileDialog : public FileDialog {
public:
    std::string ChooseFileToOpen(QWidget*, const std::string& filter) override
    {
        filters.push_back(filter);
        return answer;
    }
    std::string answer;
    std::vector<std::string> filters;
};

/// A fresh user: data folder, settings and installation folder under a temporary folder.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedBranding = Branding();
        TBranding& b = MutableBranding();
        b.productName = "Testprint Bridge";
        b.internalName = "TestBridge";
        b.shortCompanyName = "Example";
        const char* xdg = std::getenv("XDG_DATA_HOME");
        if (xdg)
            m_savedXdg = xdg;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        MakePrivateFolders(m_root / "install");
        m_registry.WriteString(GetInstallationRegistryKey(), "InstallationDir", m_root / "install");
        m_savedRegistry = SetRegistry(&m_registry);
        TConfigManager::InitAt(GetDataFolder());
    }

    void TearDown() override
    {
        SetRegistry(m_savedRegistry);
        if (m_savedXdg)
            ::setenv("XDG_DATA_HOME", m_savedXdg->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        MutableBranding() = m_savedBranding;
    }

    /// The texts of the message boxes shown so far.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const auto& asked : m_prompter.AskedSoFar())
            out.push_back(asked.text);
        return out;
    }

    std::string DataFile(const std::string& name) const { return GetDataFolder() + name; }

    TempFolder m_root;
    ScriptedPrompter m_prompter;
    RecordingOpener m_opener;
    ScriptedFileDialog m_fileDialog;
    FakeRegistry m_registry;

private:
    TBranding m_savedBranding;
    std::optional<std::string> m_savedXdg;
    Registry* m_savedRegistry = nullptr;
};

/// The child of window named name, of type T; fails the test when there is none.
template <class T> T* Child(const QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace pb::test
