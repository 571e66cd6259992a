#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each from its seed corpus: the
# work-item reader, the decoder, the encoder and the restore of recorded
# snapshots for three quarters of the given seconds each, the
# configuration-set reader for a third of them, then side by side for all of
# them the cryptographic library's DER scanner, key import and certificate
# reading, the message layer's envelope decryption, the key cache file loader, the reliable-messaging
# receive path, its message layer's fragment reassembly, the framework's update records, the
# update group's message receivers, the Windows helpers' server loops, the configuration table
# loader and the mechanism modules'
# receive paths. Exits non-zero when a target crashes, leaks
# or trips a sanitizer; the crashing input is left in build/fuzz/artifacts/.
# The topology client's daemon frames and segments run side by side too.
# The event client's connection frames, files, converter tables and texts run side by side too.
# So do the dead-man switch driver's control requests, the quorum value, the
# key file, the heartbeat tuning file, the publisher pipe records and the
# ping configuration file.
# The framework's daemon texts and structured errors, and the peer node table's daemon answers, too.
# Usage: tools/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
share=$(( (seconds * 3 + 2) / 4 ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/artifacts "$work/inpmsg" "$work/cfgset"
# New inputs go to scratch directories; the committed seeds stay unchanged.
build/fuzz/engine/dvect/fuzz/inpmsg_fuzz -max_total_time="$share" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work/inpmsg" engine/dvect/fuzz/corpus
build/fuzz/engine/config/fuzz/cfgset_fuzz -max_total_time="$(( (seconds + 2) / 3 ))" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work/cfgset" engine/config/fuzz/corpus
mkdir -p "$work/dec" && build/fuzz/dvsutils/decoder/fuzz/dec_fuzz -max_total_time="$share" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work/dec" dvsutils/decoder/fuzz/corpus
mkdir -p "$work/enc" && build/fuzz/dvsutils/encoder/fuzz/enc_fuzz -max_total_time="$share" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work/enc" dvsutils/encoder/fuzz/enc_corpus
mkdir -p "$work/restore" && build/fuzz/engine/persistent/fuzz/restore_fuzz -max_total_time="$share" -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/artifacts/ "$work/restore" engine/persistent/fuzz/corpus
# The cryptographic targets, the reliable-messaging receive path, the
# framework's update records, the mechanism modules, the Windows helpers and the configuration table
# loader side by side, the whole time each, at most $jobs at once (each takes a few hundred MB):
# program and seed directory, from the top.
# (Also side by side: the RM API's message stream through a live session and its class-definition loader.)
top=$PWD
run_target() {  # name, program, seeds, working directory
  local rc=0
  (cd "$4" && "$top/build/fuzz/$2" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$top/build/fuzz/artifacts/" "$work/$1" "$top/$3") >"$work/$1.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$1.rc"
}
names=()
for t in security/DOZ/fyra/fuzz/fyra_asn1_fuzz:security/DOZ/fyra/fuzz/corpus/asn1 \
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
         pts/pam/libnetmon/fuzz/pingcfg_fuzz:pts/pam/libnetmon/fuzz/corpus; do
  name=$(basename "${t%%:*}")
  mkdir -p "$work/$name" "$work/$name.cwd"
  # The table loader logs to di_log in its working directory: each target runs in its own.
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
