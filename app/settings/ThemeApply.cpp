/*
 * Carries the theme preference to open windows, both as the native window theme and as attributes
 * on the page. apply_prefs_to_windows finds the window services and passes them to
 * apply_theme_to_windows, which filters the labels with takes_app_theme and sends the app pages
 * the text built by root_script.
 */
#include "app/settings/ThemeApply.h"

#include "app/ipc/Call.h"
#include "app/settings/SettingsHost.h"

namespace app::settings {

namespace {

std::string root_script(WindowTheme theme)
{
    // pick is a JavaScript expression: a quoted literal for a fixed theme, or for System a media
    // query the page evaluates when the script runs.
    std::string pick = theme == WindowTheme::Dark ? "'dark'"
        : theme == WindowTheme::Light             ? "'light'"
                                                  : "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light')";
    return "(()=>{const r=document.documentElement;const t=" + pick + ";r.dataset.theme=t;r.style.colorScheme=t;})()";
}

} // namespace

WindowTheme window_theme(Theme theme)
{
    switch (theme) {
    case Theme::Light:
        return WindowTheme::Light;
    case Theme::Dark:
        return WindowTheme::Dark;
    case Theme::System:
        break;
    }
    return WindowTheme::System;
}

bool takes_app_theme(std::string_view label)
{
    return label == "main" || label == "settings" || ipc::is_reader_window_label(label);
}

void apply_theme_to_windows(WindowControl& windows, ipc::AppHandle& app, Theme theme)
{
    const WindowTheme mapped = window_theme(theme);
    for (const auto& label : windows.window_labels()) {
        if (!takes_app_theme(label))
            continue;
        (void)windows.set_theme(label, mapped);
        // A reader page draws its own reading theme; only the app pages take the root attributes.
        if (label == "main" || label == "settings")
            app.eval_script(label, root_script(mapped));
    }
}

void apply_prefs_to_windows(ipc::AppHandle& app, Theme theme)
{
    auto& host = settings_host(app);
    // Without window services the call does nothing.
    if (host.windows)
        apply_theme_to_windows(*host.windows, app, theme);
}

} // namespace app::settings
