/* SPDX-License-Identifier: Apache-2.0 */
/* The few functions and types of QEMU's TCG plugin API, version 1 (QEMU 7.2), that the
 * instruction counter uses, declared here because Debian's qemu-user ships no plugin header.
 * Names, types and the order of enumerators are QEMU's; only what the counter calls is declared,
 * and qemu_info_t is left opaque since the counter reads nothing of it. The symbols are
 * resolved against the qemu-arm executable when it loads the plugin. */
#ifndef QUORLEN_BENCH_QEMU_PLUGIN_API_H
#define QUORLEN_BENCH_QEMU_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))
#define QEMU_PLUGIN_VERSION 1

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;

/* QEMU_PLUGIN_INLINE_ADD_U64 is the first (and in version 1 the only) inline operation. */
enum qemu_plugin_op {
    QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index,
                                              int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                                              uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                                              uint64_t a8);

/* Defined by the plugin: the API version it was written for. */
extern QEMU_PLUGIN_EXPORT int qemu_plugin_version;

/* Defined by the plugin: called once when loaded, with its "name=value" arguments; 0 is success. */
QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#endif
