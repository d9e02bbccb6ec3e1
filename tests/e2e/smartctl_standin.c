/* Stand-in smartctl for the sandbox: replays the recorded report of the device named by its last
 * argument. Its folder holds NAME.json (for --json runs), NAME.txt (for the others), NAME.status
 * (the exit status) and, optionally, "delay": the milliseconds each run takes, counted from its
 * start, so that the stand-in's own work is part of that time and not added to it. While a file
 * NAME.hang exists, a run for NAME never ends by itself, like smartctl stuck on a drive that does
 * not answer; it dies with the helper that started it. Each run appends "NAME json" or
 * "NAME text" to the folder's "runs" file as it starts. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static long readNumber(const char *path, long fallback)
{
    FILE *file = fopen(path, "r");
    long value = fallback;
    if (file) {
        if (fscanf(file, "%ld", &value) != 1) {
            value = fallback;
        }
        fclose(file);
    }
    return value;
}

/* dir/name + suffix into path; exits when it does not fit. */
static void join(char *path, size_t size, const char *dir, const char *name, const char *suffix)
{
    if (snprintf(path, size, "%s/%s%s", dir, name, suffix) >= (int)size) {
        fputs("smartctl stand-in: path too long\n", stderr);
        exit(1);
    }
}

int main(int argc, char **argv)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t parent = getppid();
    if (argc < 2) {
        fputs("smartctl stand-in: no device given\n", stderr);
        return 1;
    }

    char dir[PATH_MAX];
    if (snprintf(dir, sizeof dir, "%s", argv[0]) >= (int)sizeof dir) {
        return 1;
    }
    char *slash = strrchr(dir, '/');
    if (slash) {
        *slash = '\0';
    } else {
        snprintf(dir, sizeof dir, ".");
    }
    const char *device = argv[argc - 1];
    const char *name = strrchr(device, '/') ? strrchr(device, '/') + 1 : device;
    int json = 0;
    for (int i = 1; i < argc - 1; ++i) {
        json |= strncmp(argv[i], "--json", 6) == 0;
    }

    char path[PATH_MAX];
    join(path, sizeof path, dir, "runs", "");
    const int runs = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (runs >= 0) {
        char line[NAME_MAX + 16];
        const int length = snprintf(line, sizeof line, "%s %s\n", name, json ? "json" : "text");
        /* One write with O_APPEND: lines of runs that start together do not mix. */
        if (length > 0 && length < (int)sizeof line && write(runs, line, (size_t)length) < 0) {
            fputs("smartctl stand-in: cannot log the run\n", stderr);
        }
        close(runs);
    }

    join(path, sizeof path, dir, name, ".hang");
    if (access(path, F_OK) == 0) {
        /* The helper kills a run that outlives its time; a helper that is killed itself cannot,
         * so the run goes with it instead of hanging on after the sandbox. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            return 1;
        }
        for (;;) {
            pause();
        }
    }

    join(path, sizeof path, dir, "delay", "");
    const long delayMs = readNumber(path, 0);
    join(path, sizeof path, dir, name, json ? ".json" : ".txt");
    FILE *report = fopen(path, "rb");
    if (!report || name[0] == '\0' || name[0] == '.') {
        fprintf(stderr, "smartctl stand-in: no recorded report for %s\n", device);
        return 2;
    }

    struct timespec until = start;
    until.tv_sec += delayMs / 1000;
    until.tv_nsec += (delayMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }

    char buffer[65536];
    size_t length;
    while ((length = fread(buffer, 1, sizeof buffer, report)) > 0) {
        fwrite(buffer, 1, length, stdout);
    }
    fclose(report);
    join(path, sizeof path, dir, name, ".status");
    return (int)readNumber(path, 0);
}
