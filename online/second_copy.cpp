// Two players on one computer: this copy hosts a LAN game, places its window
// as the first of two and starts a second copy of the program that joins the
// host by itself with the other gun. The second copy is started through a
// double fork (it is never this process's child); its environment is built
// as an array before the fork, so this process's own environment never
// changes. A pidfd follows the copy so that a second start is refused while
// it runs.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "host/host.h"
#include "menu/menu.h"
#include "online/link.h"
#include "online/link_page.h"
#include "online/net_client.h"
#include "online/second_copy.h"

extern char **environ;

static int copy_pidfd = -1;  // the copy started last, while it may still run

bool link_second_copy_running() {
    if (copy_pidfd < 0) return false;
    pollfd p = {copy_pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;  // a pidfd turns readable when the process ends
    close(copy_pidfd);
    copy_pidfd = -1;
    return false;
}

bool link_second_player_hook(char *msg, size_t size) {
    if (link_game_linked() && link_state()->link_started) return link_start_second_copy(msg, size);
    snprintf(msg, size, "not a twin-cabinet game");
    return false;
}

bool link_own_program(char *path, size_t size) {
    if (size == 0) return false;
    path[0] = 0;
    const char *app = getenv("APPIMAGE");
    if (app && app[0]) {
        if (strlen(app) >= size || strlen(app) > 1023) return false;
        snprintf(path, size, "%s", app);
        return true;
    }
    size_t cap = size - 1 < 1023 ? size - 1 : 1023;
    ssize_t n = readlink("/proc/self/exe", path, cap);
    if (n <= 0 || (size_t)n >= cap) {
        path[0] = 0;
        return false;
    }
    path[n] = 0;
    return true;
}

// The variables this program reads that the second copy must not inherit
// from this one.
static bool env_dropped(const char *entry) {
    static const char *const names[] = {"QP7_INSTANCE",      "QP7_2P",        "QP7_NET_DISCOVER",
                                        "QP7_NET_AUTOSTART", "QP7_NET_NAME",  "QP7_GUN_DEVICE",
                                        "QP7_NET_SERVER",    "QP7_NET_HOST",  "QP7_LOCAL2P"};
    for (const char *n : names) {
        size_t len = strlen(n);
        if (strncmp(entry, n, len) == 0 && entry[len] == '=') return true;
    }
    return false;
}

// Sends a pidfd (or none) and an error number over the socket.
static void send_result(int sock, int pidfd, int err) {
    char data[sizeof(int)];
    memcpy(data, &err, sizeof err);
    iovec iov = {data, sizeof data};
    msghdr mh = {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (pidfd >= 0) {
        memset(control, 0, sizeof control);
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
    }
    while (sendmsg(sock, &mh, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Receives what send_result sent: false when nothing arrived.
static bool receive_result(int sock, int *pidfd, int *err) {
    *pidfd = -1;
    *err = 0;
    char data[sizeof(int)];
    iovec iov = {data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr mh = {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n != (ssize_t)sizeof data) return false;
    memcpy(err, data, sizeof *err);
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(pidfd, CMSG_DATA(c), sizeof *pidfd);
    }
    return true;
}

// Runs between fork and exec: only calls that are safe there.
[[noreturn]] static void run_copy(const char *path, char *const *argv, char *const *envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        for (int fd = 3; fd < 1024; fd++) close(fd);
    execve(path, argv, envp);
    _exit(127);
}

// Starts the program in a grandchild; the error text on failure.
static bool start_copy(const char *path, const std::vector<std::string> &env, char *err, size_t err_size) {
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char window_arg[] = "--window";
    char *argv[] = {const_cast<char *>(path), window_arg, nullptr};

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) sv[0] = sv[1] = -1;
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        if (sv[0] >= 0) {
            close(sv[0]);
            close(sv[1]);
        }
        snprintf(err, err_size, "fork: %s", strerror(e));
        return false;
    }
    if (child == 0) {
        pid_t copy = fork();
        if (copy == 0) run_copy(path, argv, envp.data());
        if (sv[1] >= 0) {
            int fd = copy > 0 ? (int)syscall(SYS_pidfd_open, copy, 0) : -1;
            send_result(sv[1], fd, copy < 0 ? errno : 0);
        }
        _exit(copy < 0 ? 1 : 0);
    }
    if (sv[1] >= 0) close(sv[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int pidfd = -1, e = 0;
    bool got = sv[0] >= 0 && receive_result(sv[0], &pidfd, &e);
    if (sv[0] >= 0) close(sv[0]);
    if (got && e != 0) {
        snprintf(err, err_size, "fork: %s", strerror(e));
        return false;
    }
    if (!got && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        snprintf(err, err_size, "fork: %s", strerror(EAGAIN));
        return false;
    }
    if (copy_pidfd >= 0) close(copy_pidfd);
    copy_pidfd = pidfd;
    return true;
}

bool link_start_second_copy(char *msg, size_t size) {
    if (link_state()->session_slot >= 0) {
        snprintf(msg, size, "Already in a linked game.");
        return false;
    }
    if (link_second_copy_running()) {
        snprintf(msg, size, "A second copy is already running.");
        return false;
    }
    if (!net_is_hosting() && !net_host_lan()) {
        snprintf(msg, size, "Could not host: UDP port %d is busy (another copy running?).", NET_DEFAULT_PORT);
        return false;
    }
    net_set_autostart(2);

    // The other gun: the first device that this copy does not use.
    int selected = gun_selected();
    char gun_id[160] = "";
    for (int i = 0; i < gun_count(); i++) {
        if (i == selected) continue;
        const GunDevice *d = gun_device_at(i);
        if (!d) continue;
        snprintf(gun_id, sizeof gun_id, "%s", d->id);
        break;
    }
    int monitor = host_place_first_copy();

    char name[14];
    net_copy_text(name, sizeof name, net_player_name());
    std::vector<std::string> env;
    for (char **e = environ; e && *e; e++)
        if (!env_dropped(*e)) env.emplace_back(*e);
    env.emplace_back("QP7_INSTANCE=2");
    env.emplace_back("QP7_2P=2:" + std::to_string(monitor));
    env.emplace_back("QP7_NET_AUTOSTART=2");
    env.emplace_back(std::string("QP7_NET_NAME=") + name + " 2");
    if (gun_id[0]) env.emplace_back(std::string("QP7_GUN_DEVICE=") + gun_id);
    env.emplace_back("QP7_NET_SERVER=127.0.0.1:" + std::to_string(NET_DEFAULT_PORT));

    char err[128] = "";
    char path[1024];
    bool ok = false;
    if (!link_own_program(path, sizeof path)) snprintf(err, sizeof err, "cannot find my own program file");
    else ok = start_copy(path, env, err, sizeof err);
    if (!ok) {
        snprintf(msg, size, "Could not start a second copy: %s", err);
        net_set_autostart(0);
        return false;
    }
    fprintf(stderr, "[QP7] two players on this computer: hosting, second copy started (its gun: %s)\n",
            gun_id[0]                ? gun_id
            : selected < 0 ? "none chosen -- both copies read every gun until one is picked"
                                     : "none left");
    snprintf(msg, size,
             "Second copy started: it joins this game by itself and the game starts when both are in. Put a coin "
             "in each window (5).%s",
             selected < 0 ? " Pick this copy's gun in Controls > Gun device." : "");
    menu_hint("Starting the second player's copy...", 240);
    return true;
}
