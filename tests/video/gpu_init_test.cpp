// GPU renderer start-up on a real OpenGL context (Mesa llvmpipe through SDL's
// offscreen driver): the success line, every failure with its one line, the
// size switches and the setters. Each case runs in a fresh child process, as
// start-up runs once per process.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/gpu_test_util.h"
#include "support/self_child.h"
#include "video/gpu.h"

namespace {

typedef void (*ShaderSourceFn)(unsigned, int, const char *const *, const int *);
ShaderSourceFn real_shader_source;

// Stands in for glShaderSource: the polygon fragment stage made invalid.
void broken_poly_source(unsigned s, int n, const char *const *text, const int *len) {
    static const char *bad = "#version 130\nvoid main() { gl_FragColor = undefined_thing; }\n";
    // Only the source containing "t_rom" is exchanged, so the other shaders still compile. The
    // replacement is a single string, which relies on the caller passing one string and no
    // lengths.
    if (strstr(text[0], "t_rom")) text = &bad;
    real_shader_source(s, n, text, len);
}
// Stands in for glShaderSource: the vertex stages compile but have no main,
// so no program links.
void unlinkable_source(unsigned s, int n, const char *const *text, const int *len) {
    static const char *no_main = "#version 130\nin vec4 a_pos;\nvoid helper() {}\n";
    // Each source that writes gl_Position is exchanged. Compiling succeeds and the fault appears
    // only at the link step, so this reaches a different failure than the case above.
    if (strstr(text[0], "gl_Position")) text = &no_main;
    real_shader_source(s, n, text, len);
}

typedef void (*GenBuffersFn)(int, unsigned *);
GenBuffersFn real_gen_buffers;
// Stands in for glGenBuffers: leaves an error behind (an enum no driver knows).
void gen_buffers_with_error(int n, unsigned *names) {
    // The buffers are really made, so set-up carries on. The bad glEnable leaves GL_INVALID_ENUM,
    // 0x0500, for a later error check to find.
    real_gen_buffers(n, names);
    glEnable(0x1234);
}

// The lookup function receives nothing but a name, so the case reaches it through this variable.
// It must be set before gpu_init runs.
const char *child_case;
void *lookup(const char *name) {
    const std::string c = child_case;
    // Matches every function with "Framebuffer" in its name. The expected output has four such
    // lines, so start-up must go on looking after the first missing function.
    if (c == "nofbo" && strstr(name, "Framebuffer")) return nullptr;
    if (c == "nouniform1f" && strcmp(name, "glUniform1f") == 0) return nullptr;
    if (c == "glerror" && strcmp(name, "glGenBuffers") == 0) {
        real_gen_buffers = (GenBuffersFn)SDL_GL_GetProcAddress(name);
        return (void *)gen_buffers_with_error;
    }
    if (strcmp(name, "glShaderSource") == 0) {
        real_shader_source = (ShaderSourceFn)SDL_GL_GetProcAddress(name);
        if (c == "badshader") return (void *)broken_poly_source;
        if (c == "nolink") return (void *)unlinkable_source;
    }
    return SDL_GL_GetProcAddress(name);
}

// In the child: start up as the case says, check the renderer is off and
// that nothing done while it is off does harm; print the result.
void run_child(const char *mode) {
    // The order matters: the case name and the lookup have to be in place before gpu_init, and so
    // do the window and the ROM data, which "noroms" leaves out on purpose.
    child_case = mode;
    child_check(gpu_test_window() != nullptr, "no window: %s", SDL_GetError());
    if (strcmp(mode, "noroms") != 0) gpu_test_roms();
    gpu_set_proc_lookup(lookup);
    const int ok = gpu_init();
    // Gives the parent the result and the target size, and also marks where start-up's own output
    // ends.
    fprintf(stderr, "RESULT %d %d x %d\n", ok, gpu_scale() * (640 + 2 * gpu_margin()), gpu_scale() * 480);
    // Set twice to the same value: the parent expects the widescreen line once, so the second call
    // must stay silent.
    if (strcmp(mode, "margin") == 0) {
        gpu_set_margin(107);
        gpu_set_margin(107);
    }
    if (!ok) {
        child_check(gpu_active() == 0, "active after a failure");
        FrameRecord *f = gpu_test_record();
        gpu_test_rect(f, 10, 10, 100, 100);
        gpu_draw_frame(f);
        gpu_draw_frame(nullptr);
        gpu_set_scale(2);
        gpu_set_margin(50);
        // Filled with a non-zero pattern, so zeros afterwards prove that the read-back wrote them.
        std::vector<uint32_t> pic(640 * 480, 0x12345678u);
        gpu_read_picture(pic.data());
        for (uint32_t p : pic) child_check(p == 0, "read-back without a renderer is not zeros");
        std::vector<uint8_t> rgb(4000000, 7);
        child_check(gpu_read_rgb(rgb.data(), rgb.size()) == 0, "gpu_read_rgb gave a width");
        child_check(rgb[0] == 7, "gpu_read_rgb wrote");
        free(f);
    }
    // Ends the child here, so it never goes on into the parent's half of the test.
    exit(0);
}

// One start-up case. The mode is both the test's name and the word the child compares in lookup()
// and run_child().
struct Case {
    const char *mode;
    // Added after the common QP7_GPU=1. An entry is NAME=value, or a bare name as in "softgl",
    // which undoes the common setting.
    std::vector<std::string> env;
    bool active;
    std::vector<std::string> lines;   // each must appear once
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.mode; }

// Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

const char *const SUCCESS = "[GPU] the picture is drawn on the GPU (";

class GpuInit : public ::testing::TestWithParam<Case> {};

TEST_P(GpuInit, LogsItsLineAndKeepsTheSoftwarePictureOnFailure) {
    // In the child this call does not return.
    if (const char *mode = test_child_mode()) run_child(mode);
    const Case &c = GetParam();
    // Mesa's llvmpipe here: QP7_GPU=1 draws on it (a case may undo that).
    std::vector<std::string> env = {"QP7_GPU=1"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    env.push_back("LP_NUM_THREADS=2");
    ChildRun r = run_self_child(c.mode, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, SUCCESS), c.active ? 1 : 0) << r.err;
    for (const std::string &line : c.lines) EXPECT_EQ(count(r.err, line), 1) << line << "\n" << r.err;
    // Start-up's own lines: exactly the listed ones when it fails.
    if (!c.active) {
        // Only the text before RESULT is counted, since the child goes on using the renderer after
        // it. This catches extra messages that the listed lines alone would miss.
        EXPECT_EQ(count(r.err.substr(0, r.err.find("RESULT")), "[GPU]"), (int)c.lines.size()) << r.err;
    }
}

// Stops before the texture size, which depends on the driver.
const char *const NEEDS = "[GPU] needs GLSL 1.30 and 8192-texel textures (have GLSL 1.20, ";

// The sizes show the limits: QP7_RES=8 ends at 2560 x 1920, a scale of 4, while 0, -3 and a word
// all give 1. QP7_WIDE=100 ends at 640 + 2 * 400 = 1440 columns.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuInit,
    ::testing::Values(
        Case{"ok", {}, true, {"GLSL 4.50), internal resolution 640 x 480\n", "RESULT 1 640 x 480"}},
        Case{"off", {"QP7_GPU=0"}, false, {"[GPU] off (QP7_GPU=0): the software picture\n"}},
        Case{"softgl",
             {"QP7_GPU"},
             false,
             {" is a software rasteriser, no GPU: the software picture (QP7_GPU=1 draws on it)\n"}},
        Case{"old", {"MESA_GL_VERSION_OVERRIDE=2.1", "MESA_GLSL_VERSION_OVERRIDE=120"}, false, {NEEDS}},
        Case{"nofbo",
             {},
             false,
             {"[GPU] no glGenFramebuffers\n", "[GPU] no glBindFramebuffer\n", "[GPU] no glFramebufferTexture2D\n",
              "[GPU] no glCheckFramebufferStatus\n"}},
        Case{"nouniform1f", {}, false, {"[GPU] no glUniform1f\n"}},
        Case{"badshader", {}, false, {"[GPU] shader: "}},
        Case{"nolink", {}, false, {"[GPU] link: "}},
        Case{"noroms", {}, false, {"[GPU] no ROM data\n"}},
        Case{"glerror", {}, false, {"[GPU] GL error 0500 during setup: the software picture\n"}},
        Case{"res8", {"QP7_RES=8"}, true, {"internal resolution 2560 x 1920\n"}},
        Case{"res0", {"QP7_RES=0"}, true, {"internal resolution 640 x 480\n"}},
        Case{"resneg", {"QP7_RES=-3"}, true, {"internal resolution 640 x 480\n"}},
        Case{"resjunk", {"QP7_RES=big"}, true, {"internal resolution 640 x 480\n"}},
        Case{"wide", {"QP7_WIDE=1.7778"}, true, {"internal resolution 854 x 480\n"}},
        Case{"wide100", {"QP7_WIDE=100"}, true, {"internal resolution 1440 x 480\n"}},
        Case{"widenan", {"QP7_WIDE=nan"}, true, {"internal resolution 640 x 480\n"}},
        Case{"margin", {}, true, {"[GPU] picture 854 x 480 board pixels (widescreen)\n"}}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.mode); });

// Upper and lower case are treated alike. "LLVM" alone must not count, as the name of a real GPU
// can contain it too.
TEST(GpuSoftwareRenderer, NamesOfSoftwareRasterisers) {
    EXPECT_TRUE(gpu_software_renderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(gpu_software_renderer("Gallium 0.4 on softpipe"));
    EXPECT_TRUE(gpu_software_renderer("Mesa DRI SWRAST"));
    EXPECT_FALSE(gpu_software_renderer("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)"));
    EXPECT_FALSE(gpu_software_renderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
    EXPECT_FALSE(gpu_software_renderer(""));
    EXPECT_FALSE(gpu_software_renderer(nullptr));
}

TEST(GpuWideMargin, ClampsAndRejectsRatiosThatAreNotNumbers) {
    // At 480 lines, 1.7778 asks for about 853.3 columns; half of the 213.3 beyond 640 rounds to
    // 107.
    EXPECT_EQ(gpu_wide_margin(1.7778), 107);
    // By the same sum 1.34 would give about 1.6 columns, but a ratio this close to 4:3 counts as
    // no widening; 1.35 gives the full 4.
    EXPECT_EQ(gpu_wide_margin(1.34), 0);
    EXPECT_EQ(gpu_wide_margin(4.0 / 3.0), 0);
    EXPECT_EQ(gpu_wide_margin(1.35), 4);
    // A huge but finite ratio is cut to 400, while infinity is refused and gives 0.
    EXPECT_EQ(gpu_wide_margin(1e300), 400);
    EXPECT_EQ(gpu_wide_margin(__builtin_nan("")), 0);
    EXPECT_EQ(gpu_wide_margin(__builtin_inf()), 0);
    EXPECT_EQ(gpu_wide_margin(-5), 0);
}

}  // namespace
