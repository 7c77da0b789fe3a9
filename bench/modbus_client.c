/* Reference client: a bare libmodbus loop reading the board's ten registers, the yardstick for the tool's
 * round trip, on a serial line or (--tcp HOST PORT) a Modbus TCP gateway. Prints one latency per line in
 * microseconds, then a summary line starting with '#'. */
#include <modbus.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Comparing instead of subtracting keeps a 64-bit difference from being cut down to int; the
   result is -1, 0 or 1. */
static int compare_ns(const void *a, const void *b)
{
    const int64_t x = *(const int64_t *)a;
    const int64_t y = *(const int64_t *)b;
    return (x > y) - (x < y);
}

/* Nearest-rank percentile of sorted samples. */
static int64_t percentile(const int64_t *sorted, size_t n, double p)
{
    /* Adding just under one before truncating rounds a fraction up: for p = 99, 150 samples give
       148.5 and so rank 149, while 2000 give rank 1980. The caller must pass at least one sample,
       as n = 0 would leave rank at 0 and the index below the array. */
    size_t rank = (size_t)(p / 100.0 * (double)n + 0.999999);
    if (rank < 1)
        rank = 1;
    if (rank > n)
        rank = n;
    return sorted[rank - 1];
}

static void usage(void)
{
    fprintf(stderr, "usage: ht4730-bench-libmodbus [--count N] [--baud N] [--station N] (DEVICE | --tcp HOST PORT)\n");
}

int main(int argc, char **argv)
{
    long count = 2000;
    long baud = 9600;
    long station = 1;
    const char *device = NULL;
    const char *host = NULL;
    long port = 0;

    for (int i = 1; i < argc; ++i) {
        /* An option lacking its value fails its own test and, as it starts with a dash, ends in
           the usage branch. */
        if (strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = strtol(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--baud") == 0 && i + 1 < argc)
            baud = strtol(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--station") == 0 && i + 1 < argc)
            station = strtol(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--tcp") == 0 && i + 2 < argc) {
            host = argv[++i];
            port = strtol(argv[++i], NULL, 10);
        } else if (argv[i][0] != '-' && device == NULL)
            device = argv[i];
        else {
            usage();
            return 2;
        }
    }
    /* The two null tests are equal when both or neither of device and host are given, so exactly
       one line must be chosen. Text that is no number parses as 0 and is turned down here for
       count, baud and station. */
    if ((device == NULL) == (host == NULL) || count < 1 || baud < 1 || station < 1 || station > 247) {
        usage();
        return 2;
    }

    modbus_t *ctx = host ? modbus_new_tcp(host, (int)port) : modbus_new_rtu(device, (int)baud, 'N', 8, 1);
    if (ctx == NULL) {
        fprintf(stderr, "modbus_new: %s\n", modbus_strerror(errno));
        return 1;
    }
    /* From here on device only names the target in the connect error. */
    if (host)
        device = host;
    modbus_set_slave(ctx, (int)station);
    /* One second and no microseconds: a reply that never comes holds up the loop that long, then
       counts as an error. */
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) == -1) {
        fprintf(stderr, "modbus_connect %s: %s\n", device, modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }

    /* One slot for each requested read, allocated before the timing starts; n can't pass count
       because a pass stores at most one sample. */
    int64_t *samples = calloc((size_t)count, sizeof *samples);
    if (samples == NULL) {
        modbus_close(ctx);
        modbus_free(ctx);
        return 1;
    }

    uint16_t regs[10];
    /* One read first so that the line and the board are warm; not counted. */
    modbus_read_registers(ctx, 0, 10, regs);

    size_t n = 0;
    long errors = 0;
    for (long i = 0; i < count; ++i) {
        const int64_t start = now_ns();
        const int rc = modbus_read_registers(ctx, 0, 10, regs);
        const int64_t end = now_ns();
        /* The call returns the number of registers read, or -1. Failed reads are left out of the
           samples, so the percentiles describe successful reads only. */
        if (rc != 10) {
            ++errors;
            continue;
        }
        samples[n++] = end - start;
        /* Printed after the end stamp, so the output's cost stays out of this latency. */
        printf("%.3f\n", (double)(end - start) / 1000.0);
    }

    if (n > 0) {
        /* Sorting in place serves both percentiles and puts the maximum last; the latencies were
           already printed in the order they were read. */
        qsort(samples, n, sizeof *samples, compare_ns);
        printf("# reads=%zu errors=%ld p50_us=%.1f p99_us=%.1f max_us=%.1f\n", n, errors,
               (double)percentile(samples, n, 50) / 1000.0, (double)percentile(samples, n, 99) / 1000.0,
               (double)samples[n - 1] / 1000.0);
    } else {
        printf("# reads=0 errors=%ld\n", errors);
    }

    free(samples);
    modbus_close(ctx);
    modbus_free(ctx);
    /* One successful read is enough for exit status 0, whatever the error count. */
    return n > 0 ? 0 : 1;
}
