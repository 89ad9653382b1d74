/*
 * Checks what the tray menu would show, without any window or tray icon: item order, captions,
 * flags, hint and icon. Each test builds its own model, feeds it product data, a server status or
 * the start of quitting, and then looks items up by name.
 */
#include "app/TrayMenuModel.h"

#include <gtest/gtest.h>

using namespace pb;

TEST(TrayMenuModel, MenuOrderAndHiddenItems)
{
    TTrayMenuModel model;
    model.SetProduct("Product", "1.0");
    model.InitMenu(true, "1.0.0.0");
    std::vector<std::string> names;
    // Items() lists hidden entries too: ReconfigCertsItem and AutoRestartItem are expected here
    // although both are invisible below.
    for (const auto& item : model.Items())
        names.push_back(item.name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "VersionMenu", "srvStatusMenu", "-", "About", "sitesMgrMenuItm", "viewLogsMenu",
            "ReconfigCertsItem", "-", "AutoRestartItem", "ExitItem" }));
    EXPECT_EQ(model.Item("VersionMenu").caption, "Version: 1.0.0.0");
    EXPECT_FALSE(model.Item("VersionMenu").enabled);
    EXPECT_FALSE(model.Item("srvStatusMenu").enabled);
    EXPECT_EQ(model.Item("About").caption, "About Product");
    EXPECT_FALSE(model.Item("ReconfigCertsItem").visible);
    EXPECT_FALSE(model.Item("AutoRestartItem").visible);
    EXPECT_TRUE(model.Item("AutoRestartItem").checked);
    EXPECT_EQ(model.Hint(), "Product 1.0");
    EXPECT_EQ(model.Icon(), tiOffline);
}

TEST(TrayMenuModel, StatusCaptionsAndIcons)
{
    TTrayMenuModel model;
    // The second argument is the port named while waiting, the third the one named once running,
    // hence 25503 and then 41234 in the captions.
    model.OnServerStatus(ssWaiting, 25503, 0);
    EXPECT_EQ(model.Item("srvStatusMenu").caption, "Waiting for port 25503 to be ready...");
    EXPECT_EQ(model.Icon(), tiOffline);
    model.OnServerStatus(ssRunning, 25503, 41234);
    EXPECT_EQ(model.Item("srvStatusMenu").caption, "WebSocket server running on 41234");
    EXPECT_TRUE(model.Item("srvStatusMenu").checked);
    EXPECT_EQ(model.Icon(), tiOnline);
    model.OnServerStatus(ssReceiving, 25503, 41234);
    EXPECT_EQ(model.Item("srvStatusMenu").caption, "Downloading data...");
    EXPECT_EQ(model.Icon(), tiDownload);
    // Running again after a download has to bring the online icon back.
    model.OnServerStatus(ssRunning, 25503, 41234);
    EXPECT_EQ(model.Icon(), tiOnline);
}

TEST(TrayMenuModel, QuitDisablesItsItem)
{
    TTrayMenuModel model;
    model.BeginQuit();
    EXPECT_FALSE(model.Item("ExitItem").enabled);
    EXPECT_EQ(model.Item("ExitItem").caption, "Closing active connections...");
}
