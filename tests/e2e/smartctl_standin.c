// SPDX-License-Identifier: GPL-2.0-or-later
/* Stand-in smartctl for the sandbox: replays the recorded report of the device named by its last
 * argument. Its folder holds NAME.json (for --json runs), NAME.txt (for the others), NAME.status
 * (the exit status) and, optionally, "delay": the milliseconds each run takes, counted from its
 * start, so that the stand-in's own work is part of that time and not added to it. With `o` among
 * its --json flags it puts the lines of NAME.txt in the JSON report's "smartctl" object as the
 * array "output", as smartctl 7 does, unless the folder holds a file "no-output": then it ignores
 * the flag, like an older smartctl (and so does a report without a "smartctl" object, which has
 * no place for the lines). While a file NAME.hang exists, a run for NAME never ends by itself,
 * like smartctl stuck on a drive that does not answer; it dies with the helper that started it.
 * Each run appends "NAME json" or "NAME text" to the folder's "runs" file as it starts (with
 * " -d TYPE" after it when given a type, and "NAME selftest TEST" or "NAME abort" for -t and -X).
 *
 * Drives with more to them, each by a file in the folder (the answers are the files of
 * tests/data that the folder holds by the same names):
 *  - NAME.usb holds the one -d type a drive behind a USB bridge answers: without -d it answers
 *    smartctl-usb-unknown-bridge.json (status 1), with another type smartctl-usb-wrong-type.json
 *    (status 2);
 *  - NAME.asleep: with `-n standby` the drive answers smartctl-standby.json (status 2); a run
 *    without it wakes the drive (removes the file);
 *  - -t TEST starts a self-test, answering smartctl-selftest-started.json, or, while one runs,
 *    smartctl-selftest-busy.json (status 4); -X aborts it (smartctl-selftest-aborted.json). With
 *    NAME.selftest-reads holding N, a test runs for N reads, which answer NAME.testing.json, and
 *    then NAME.tested.json takes the place of NAME.json. */
#define _GNU_SOURCE
#include <ctype.h>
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

/* The whole of a file, in memory that stays for the run; NULL when it cannot be read. */
static char *readAll(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        return NULL;
    }
    size_t capacity = 65536;
    char *content = malloc(capacity);
    *size = 0;
    size_t length;
    while (content && (length = fread(content + *size, 1, capacity - *size, file)) > 0) {
        *size += length;
        if (*size == capacity) {
            capacity *= 2;
            content = realloc(content, capacity);
        }
    }
    fclose(file);
    return content;
}

static size_t skipSpace(const char *json, size_t size, size_t i)
{
    while (i < size && isspace((unsigned char)json[i])) {
        ++i;
    }
    return i;
}

/* Where the object of the report's member "smartctl" opens, or -1 when it has none. */
static long smartctlObject(const char *json, size_t size)
{
    int depth = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = json[i];
        if (c == '"') {
            const size_t start = ++i;
            while (i < size && json[i] != '"') {
                i += json[i] == '\\' ? 2 : 1;
            }
            if (i >= size) {
                return -1;
            }
            const size_t colon = skipSpace(json, size, i + 1);
            if (depth == 1 && colon < size && json[colon] == ':' && i - start == 8
                && memcmp(json + start, "smartctl", 8) == 0) {
                const size_t value = skipSpace(json, size, colon + 1);
                return value < size && json[value] == '{' ? (long)value : -1;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return -1;
}

/* The lines of text as the members of a JSON array, in quotes, with smartctl's escapes. */
static void writeLines(const char *text, size_t size, FILE *out)
{
    size_t i = 0;
    while (i < size) {
        fputs(i == 0 ? "\"" : ",\"", out);
        for (; i < size && text[i] != '\n'; ++i) {
            const unsigned char c = (unsigned char)text[i];
            if (c == '"' || c == '\\') {
                fprintf(out, "\\%c", c);
            } else if (c < 0x20) {
                fprintf(out, "\\u%04x", c);
            } else {
                fputc(c, out);
            }
        }
        fputc('"', out);
        ++i; /* past the newline, which ends the line */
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
    int output = 0;
    int standbyCheck = 0;
    int abortTest = 0;
    const char *type = NULL;
    const char *test = NULL;
    for (int i = 1; i < argc - 1; ++i) {
        if (strncmp(argv[i], "--json", 6) == 0) {
            json = 1;
            output |= argv[i][6] == '=' && strchr(argv[i] + 7, 'o') != NULL;
        } else if (strcmp(argv[i], "-n") == 0 && i + 1 < argc - 1) {
            standbyCheck = strcmp(argv[++i], "standby") == 0;
        } else if (strcmp(argv[i], "-d") == 0 && i + 1 < argc - 1) {
            type = argv[++i];
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc - 1) {
            test = argv[++i];
        } else if (strcmp(argv[i], "-X") == 0) {
            abortTest = 1;
        }
    }

    char path[PATH_MAX];
    join(path, sizeof path, dir, "runs", "");
    const int runs = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (runs >= 0) {
        char line[NAME_MAX + 64];
        const int length = test ? snprintf(line, sizeof line, "%s selftest %s\n", name, test)
            : abortTest        ? snprintf(line, sizeof line, "%s abort\n", name)
            : type             ? snprintf(line, sizeof line, "%s %s -d %s\n", name, json ? "json" : "text", type)
                               : snprintf(line, sizeof line, "%s %s\n", name, json ? "json" : "text");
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

    const char *answer = NULL; /* a file of tests/data in the folder, in place of the report */
    int status = 0;
    char counter[PATH_MAX];
    join(counter, sizeof counter, dir, name, ".testing");
    if (test || abortTest) {
        if (abortTest) {
            unlink(counter);
            answer = "smartctl-selftest-aborted.json";
        } else if (access(counter, F_OK) == 0) {
            answer = "smartctl-selftest-busy.json";
            status = 4;
        } else {
            join(path, sizeof path, dir, name, ".selftest-reads");
            FILE *file = fopen(counter, "w");
            if (file) {
                fprintf(file, "%ld\n", readNumber(path, 0));
                fclose(file);
            }
            answer = "smartctl-selftest-started.json";
        }
    }
    join(path, sizeof path, dir, name, ".usb");
    size_t usbSize = 0;
    char *usbType = answer ? NULL : readAll(path, &usbSize);
    if (usbType) {
        while (usbSize > 0 && isspace((unsigned char)usbType[usbSize - 1])) {
            --usbSize;
        }
        usbType[usbSize] = '\0';
        if (!type) {
            answer = "smartctl-usb-unknown-bridge.json";
            status = 1;
        } else if (strcmp(type, usbType) != 0) {
            answer = "smartctl-usb-wrong-type.json";
            status = 2;
        }
    }
    join(path, sizeof path, dir, name, ".asleep");
    if (!answer && access(path, F_OK) == 0) {
        if (standbyCheck) {
            answer = "smartctl-standby.json";
            status = 2;
        } else {
            unlink(path); /* smartctl's commands spin the drive up */
        }
    }
    const char *reportSuffix = json ? ".json" : ".txt";
    if (!answer && json && access(counter, F_OK) == 0) {
        const long left = readNumber(counter, 0);
        if (left > 0) {
            FILE *file = fopen(counter, "w");
            if (file) {
                fprintf(file, "%ld\n", left - 1);
                fclose(file);
            }
            reportSuffix = ".testing.json";
        } else {
            char tested[PATH_MAX];
            join(path, sizeof path, dir, name, ".json");
            join(tested, sizeof tested, dir, name, ".tested.json");
            rename(tested, path);
            unlink(counter);
        }
    }
    if (answer) {
        join(path, sizeof path, dir, answer, "");
        size_t answerSize = 0;
        char *content = readAll(path, &answerSize);
        if (!content) {
            fprintf(stderr, "smartctl stand-in: no %s in its folder\n", answer);
            return 2;
        }
        fwrite(content, 1, answerSize, stdout);
        return status;
    }

    join(path, sizeof path, dir, "delay", "");
    const long delayMs = readNumber(path, 0);
    join(path, sizeof path, dir, name, reportSuffix);
    size_t size = 0;
    char *report = name[0] == '\0' || name[0] == '.' ? NULL : readAll(path, &size);
    if (!report) {
        fprintf(stderr, "smartctl stand-in: no recorded report for %s\n", device);
        return 2;
    }
    join(path, sizeof path, dir, "no-output", "");
    const long object = json && output && access(path, F_OK) != 0 ? smartctlObject(report, size) : -1;
    size_t textSize = 0;
    char *text = NULL;
    if (object >= 0) {
        join(path, sizeof path, dir, name, ".txt");
        text = readAll(path, &textSize);
        if (!text) {
            fprintf(stderr, "smartctl stand-in: no recorded text report for %s\n", device);
            return 2;
        }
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

    if (object >= 0) {
        const size_t inside = (size_t)object + 1;
        fwrite(report, 1, inside, stdout);
        fputs("\"output\":[", stdout);
        writeLines(text, textSize, stdout);
        const size_t next = skipSpace(report, size, inside);
        fputs(next < size && report[next] == '}' ? "]" : "],", stdout);
        fwrite(report + inside, 1, size - inside, stdout);
    } else {
        fwrite(report, 1, size, stdout);
    }
    join(path, sizeof path, dir, name, ".status");
    return (int)readNumber(path, 0);
}
