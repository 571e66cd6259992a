#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs every one from its seed corpus, side by
# side, at most 8 at once, each for its share of a fixed budget: the engine's
# work items, configuration sets and snapshots, the codec, the cryptographic
# library and the message layer, the session key cache, the mechanism modules,
# reliable messaging, the topology client's frames, the framework's update
# records and daemon texts, the update group's messages, the RM API's session
# and class loader, the configuration tables, the Windows helpers and the
# dead-man switch driver, the event client, the quorum value, the key and
# tuning files, the publisher pipe and the ping configuration. Exits non-zero
# when a target crashes, leaks or trips a sanitizer; the crashing input is left
# in build/fuzz/artifacts/.
# Usage: tools/fuzz.sh [seconds]   (the whole run's budget; default 180)
set -euo pipefail
cd "$(dirname "$0")/.."
budget=${1:-180}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/artifacts
# New inputs go to scratch directories; the committed seeds stay unchanged.
# Program and seed directory, from the top; each target runs in a working
# directory of its own (the table loader logs to di_log there).
top=$PWD
run_target() {  # name, program, seeds, working directory
  local rc=0
  (cd "$4" && "$top/build/fuzz/$2" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$top/build/fuzz/artifacts/" "$work/$1" "$top/$3") >"$work/$1.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$1.rc"
}
targets=(engine/dvect/fuzz/inpmsg_fuzz:engine/dvect/fuzz/corpus
         engine/config/fuzz/cfgset_fuzz:engine/config/fuzz/corpus
         dvsutils/decoder/fuzz/dec_fuzz:dvsutils/decoder/fuzz/corpus
         dvsutils/encoder/fuzz/enc_fuzz:dvsutils/encoder/fuzz/enc_corpus
         engine/persistent/fuzz/restore_fuzz:engine/persistent/fuzz/corpus
         security/DOZ/fyra/fuzz/fyra_asn1_fuzz:security/DOZ/fyra/fuzz/corpus/asn1 \
         security/DOZ/fyra/fuzz/fyra_keyimport_fuzz:security/DOZ/fyra/fuzz/corpus/keyimport \
         security/DOZ/fyra/fuzz/fyra_x509_fuzz:security/DOZ/fyra/fuzz/corpus/x509 \
         security/DOZ/fyra/fuzz/fyra_pkcs_fuzz:security/DOZ/fyra/fuzz/corpus/pkcs \
         security/DOZ/fyra/fuzz/fyra_text_fuzz:security/DOZ/fyra/fuzz/corpus/text \
         security/DOZ/lib/fuzz/doz_envelope_fuzz:security/DOZ/lib/fuzz/corpus/envelope \
         security/DOZ/fyra/fuzz/fyra_sigpad_fuzz:security/DOZ/fyra/fuzz/corpus/sigpad \
         security/DOZ/fyra/fuzz/fyra_p10_fuzz:security/DOZ/fyra/fuzz/corpus/p10 \
         security/DOZ/lib/fuzz/doz_keyvalue_fuzz:security/DOZ/lib/fuzz/corpus/keyvalue \
         security/SKC/lib/fuzz/skc_keycache_fuzz:security/SKC/lib/fuzz/corpus/keycache \
         security/MPM/hba2_mpm/fuzz/hba2_receive_fuzz:security/MPM/hba2_mpm/fuzz/corpus \
         security/MPM/unix_mpm/fuzz/unix_recv_fuzz:security/MPM/unix_mpm/fuzz/corpus \
         qzprm/lib/fuzz/prm_recv_fuzz:qzprm/lib/fuzz/corpus \
         qzprm/lib/fuzz/prm_assembly_fuzz:qzprm/lib/fuzz/assembly_corpus \
         qzprm/lib/fuzz/prm_drc_fuzz:qzprm/lib/fuzz/drc_corpus \
         pts/pam/lib/fuzz/topo_frames_fuzz:pts/pam/lib/fuzz/corpus \
         SDK/rmf/fuzz/rmf_upd_fuzz:SDK/rmf/fuzz/corpus \
         SDK/rmfg/fuzz/rmfg_msg_fuzz:SDK/rmfg/fuzz/corpus \
         SDK/rmf/fuzz/rmf_errtext_fuzz:SDK/rmf/fuzz/errtext_corpus \
         SDK/rmfg/fuzz/rmfg_nodetable_fuzz:SDK/rmfg/fuzz/nodetable_corpus \
         nrxclient/fuzz/nrx_ipc_fuzz:nrxclient/fuzz/corpus/ipc \
         nrxclient/fuzz/nrx_files_fuzz:nrxclient/fuzz/corpus/files \
         nrxclient/fuzz/nrx_codeset_fuzz:nrxclient/fuzz/corpus/codeset \
         nrxclient/fuzz/nrx_text_fuzz:nrxclient/fuzz/corpus/text \
         outside/lib/qz_sr/fuzz/sr_table_fuzz:outside/lib/qz_sr/fuzz/corpus \
         SDK/rmf/fuzz/rmf_apply_fuzz:SDK/rmf/fuzz/apply_corpus \
         SDK/rmfg/fuzz/rmfg_reassembly_fuzz:SDK/rmfg/fuzz/reassembly_corpus \
         platform/interix/bin/fuzz/interix_helpers_fuzz:platform/interix/bin/fuzz/corpus \
         rmc/rmgrapi/fuzz/rmgrapi_session_fuzz:rmc/rmgrapi/fuzz/session_corpus \
         rmc/rmgrapi/fuzz/rmgrapi_cdb_fuzz:rmc/rmgrapi/fuzz/cdb_corpus \
         rmc/dapi/fuzz/cfgtable_fuzz:rmc/dapi/fuzz/corpus \
         rmc/dapi/fuzz/tunehb_fuzz:rmc/dapi/fuzz/tunehb_corpus \
         platform/interix/drv/fuzz/dms_control_fuzz:platform/interix/drv/fuzz/corpus \
         rm/ConfigRM/quorum/fuzz/quorum_value_fuzz:rm/ConfigRM/quorum/fuzz/corpus \
         hasvcs/fuzz/extkey_fuzz:hasvcs/fuzz/corpus \
         event/publisher/fuzz/pub_stream_fuzz:event/publisher/fuzz/corpus \
         pts/pam/libnetmon/fuzz/pingcfg_fuzz:pts/pam/libnetmon/fuzz/corpus)
# Each target's share: the budget times the targets that run at once, over the targets.
seconds=$(( budget * jobs / ${#targets[@]} ))
[ "$seconds" -ge 10 ] || seconds=10
names=()
for t in "${targets[@]}"; do
  name=$(basename "${t%%:*}")
  mkdir -p "$work/$name" "$work/$name.cwd"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" "${t%%:*}" "${t#*:}" "$work/$name.cwd" &
  names+=("$name")
done
wait
failed=0
for name in "${names[@]}"; do
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo missing)
  if [ "$rc" != 0 ]; then
    if [ "$rc" != missing ] && [ "$rc" -gt 128 ]; then why=" (killed by signal $((rc - 128)))"; else why=""; fi
    echo "fuzz target $name failed with status $rc$why:" >&2
    grep -v -e '^#[0-9]' -e 'Uses: ' "$work/$name.log" | tail -n 80 >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
