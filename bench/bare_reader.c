/* The floor of a reply's handling: a bare C reader of the board's line that polls the ten registers as the
 * tool does, with the same minimum read count the tool's serial layer sets (the whole reply), so that the
 * system wakes it once a reply. It does what the tool must do at the least (empty the line, write the
 * request, wait for the reply) and nothing else: no decoding, no window.
 *   ht4730-bench-bare-reader [--poll S] [--period MS] DEVICE
 * Prints "decoded NS" (CLOCK_MONOTONIC, the clock of the board's log) when the read that completed a
 * reply returns, then a '#' summary with the CPU time of the process. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kReplyLength = 25 };

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static double cpu_seconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec / 1e6;
}

static int open_line(const char *device)
{
    const int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = kReplyLength;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char **argv)
{
    double seconds = 10;
    long period_ms = 50;
    const char *device = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--poll") == 0 && i + 1 < argc)
            seconds = strtod(argv[++i], NULL);
        else if (strcmp(argv[i], "--period") == 0 && i + 1 < argc)
            period_ms = strtol(argv[++i], NULL, 10);
        else if (argv[i][0] != '-' && device == NULL)
            device = argv[i];
        else {
            fprintf(stderr, "usage: ht4730-bench-bare-reader [--poll S] [--period MS] DEVICE\n");
            return 2;
        }
    }
    if (device == NULL || period_ms <= 0) {
        fprintf(stderr, "usage: ht4730-bench-bare-reader [--poll S] [--period MS] DEVICE\n");
        return 2;
    }
    const int fd = open_line(device);
    if (fd < 0) {
        fprintf(stderr, "%s: %s\n", device, strerror(errno));
        return 1;
    }

    /* Station 1, function 3, ten registers from 0, and its CRC. */
    static const unsigned char request[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    const double cpu_start = cpu_seconds();
    const int64_t start = now_ns();
    const int64_t end = start + (int64_t)(seconds * 1e9);
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    long requests = 0;
    long decoded = 0;
    static int64_t stamps[1 << 16];
    while (now_ns() < end) {
        due.tv_nsec += period_ms * 1000000L;
        while (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            ++due.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
        }
        tcflush(fd, TCIFLUSH);
        if (write(fd, request, sizeof request) != (ssize_t)sizeof request)
            continue;
        ++requests;
        unsigned char reply[kReplyLength];
        size_t got = 0;
        while (got < sizeof reply) {
            /* A reply that never comes ends the wait after a second, as a lost one. */
            struct pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0)
                break;
            const ssize_t n = read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (got == sizeof reply && decoded < (long)(sizeof stamps / sizeof stamps[0]))
            stamps[decoded++] = now_ns();
    }
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = (double)(now_ns() - start) / 1e9;
    for (long i = 0; i < decoded; ++i)
        printf("decoded %lld\n", (long long)stamps[i]);
    printf("# requests=%ld decoded=%ld cpu_s=%.6f wall_s=%.6f\n", requests, decoded, cpu, wall);
    close(fd);
    return decoded > 0 ? 0 : 1;
}
