// A window run draws on the GPU: start-up's success line, the internal scale
// following ENG_RESOLUTION, the output shown upright in the window, and an
// F12 screenshot of the whole target. Runs in a child process (real
// offscreen window and OpenGL context).
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_frame.h"
#include "host/picture.h"
#include "support/gpu_test_util.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "video/gpu.h"

namespace {

TEST(GpuWindow, WindowRunDrawsOnTheGpu) {
    if (test_child_mode()) {
        child_check(chdir(getenv("GW_DIR")) == 0, "chdir");
        gpu_test_roms();
        child_check(host_init(1, 0) == 1, "host_init");
        child_check(host_gpu_on == 1, "the GPU picture is not on");
        host_prepare_picture();   // sets the scale from the resolution setting
        fprintf(stderr, "SCALE %d\n", gpu_scale());
        FrameRecord *f = gpu_test_record();
        f->colour.background = 0;
        gpu_test_flat(f, 0, 0, 100, 100, 0);   // the top left corner of the picture
        host_gpu_output = gpu_draw_frame(f);
        host_blit_picture();
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(host_window, &w, &h);
        unsigned char top[4], bottom[4];
        glReadBuffer(GL_BACK);
        glReadPixels(w / 64, h - 1 - h / 64, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
        glReadPixels(w / 64, h / 64, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
        const uint32_t want = gpu_test_flat_colour(f, 0);
        child_check((uint32_t)(top[0] << 16 | top[1] << 8 | top[2]) == want, "top left is %02X%02X%02X, not %06X",
                    top[0], top[1], top[2], want);
        child_check(bottom[0] == 0 && bottom[1] == 0 && bottom[2] == 0, "bottom left is not black");
        host_screenshot();
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gpu_window");
    ChildRun r = run_self_child("window", {"GW_DIR=" + dir, "ENG_RESOLUTION=1280x960", "SDL_VIDEODRIVER=offscreen",
                                           "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2", "QP7_RES", "QP7_WIDE",
                                           "QP7_GPU=1", "ENG_WIDESCREEN"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[GPU] the picture is drawn on the GPU ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SCALE 2\n"), std::string::npos) << r.err;
    const std::string shot = read_file(dir + "/screenshots/qp7_0000.ppm");
    const std::string head = "P6\n1280 960\n255\n";
    ASSERT_EQ(shot.size(), head.size() + 1280u * 960 * 3) << r.err;
    EXPECT_EQ(shot.substr(0, head.size()), head);
    // Rows from the top: the polygon's colour first, black at the bottom.
    EXPECT_NE(shot.substr(head.size(), 3), std::string(3, '\0'));
    EXPECT_EQ(shot.substr(shot.size() - 3), std::string(3, '\0'));
}

}  // namespace
