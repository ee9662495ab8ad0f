/* SPDX-License-Identifier: Apache-2.0 */
/* A QEMU TCG plugin that counts the guest instructions executed between the bench driver's
 * markers, exactly: every translation block adds its instruction count to one counter when it
 * starts, and a system call always ends its block, so the difference of the counter at the two
 * markers is every instruction after the first marker's call up to the second's.
 *
 *   qemu-arm -plugin libquorlen_count_plugin.so,out=<file> quorlen_bench_arm run
 *
 * writes "<case> <instructions>" per marker pair to <file>, and "total <instructions>" of the
 * whole run at its end. One guest thread only. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "count_markers.h"
#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;
static uint64_t executed_at_begin;
static uint32_t open_case;
static int measuring;
static FILE* out;

static void on_tb_trans(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                       uint64_t a8) {
    (void)id, (void)vcpu_index, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if ((uint32_t)a1 != QUORLEN_MARK_TAG) {
        return;
    }
    if (num == QUORLEN_MARK_BEGIN_SYSCALL) {
        executed_at_begin = executed;
        open_case = (uint32_t)a2;
        measuring = 1;
    } else if (num == QUORLEN_MARK_END_SYSCALL && measuring && (uint32_t)a2 == open_case) {
        fprintf(out, "%" PRIu32 " %" PRIu64 "\n", open_case, executed - executed_at_begin);
        fflush(out);
        measuring = 0;
    }
}

static void close_counts(qemu_plugin_id_t id, void* userdata) {
    (void)id, (void)userdata;
    /* Every instruction of the run, for counts taken as the difference of two runs. */
    fprintf(out, "total %" PRIu64 "\n", executed);
    fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
    (void)info;
    const char* path = NULL;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            path = argv[i] + 4;
        }
    }
    if (path == NULL || path[0] == '\0') {
        fprintf(stderr, "quorlen count plugin: give the counts file as out=<path>\n");
        return -1;
    }
    out = fopen(path, "w");
    if (out == NULL) {
        fprintf(stderr, "quorlen count plugin: cannot write %s\n", path);
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_tb_trans);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, close_counts, NULL);
    return 0;
}
