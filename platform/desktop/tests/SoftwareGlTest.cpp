/*
 * Checks the renderer matching against sample GL_RENDERER strings, both software and hardware,
 * without needing a display.
 */
#include <gtest/gtest.h>

#include "platform/desktop/SoftwareGl.h"

using platform::desktop::is_software_renderer;

TEST(SoftwareGl, RendererNamesTellSoftwareFromHardware)
{
    struct Case {
        const char* renderer;
        bool software;
    };
    // The radeonsi row contains "LLVM" but not "llvmpipe", so a looser match on "llvm" would fail
    // here. The empty name matches nothing and counts as hardware.
    const Case cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer", true },
        { "Mesa DRI swrast", true },
        { "D3D12 (Microsoft Basic Render Driver)", true },
        { "LLVMPIPE (LLVM 19.1.0, 128 bits)", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false },
        { "NVIDIA GeForce GTX 1650/PCIe/SSE2", false },
        { "virgl", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}
