#!/bin/sh
# The Kubernetes manifests: kustomize builds them; their objects agree with each other (the
# Service selects the StatefulSet's pods, the Ingress reaches the Service, every secret the
# gateway is given and every password file the rack file names is a key of the Secret, one
# pod per rack); and `kubectl apply --dry-run=client` takes them where an API server
# answers. Skipped without kubectl (and the dry run without a server).
# Usage: deploy_kubernetes.sh BUILD_DIR
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
dir="$root/deploy/kubernetes"
command -v kubectl >/dev/null || { echo "SKIPPED: kubectl is not installed"; exit 77; }
python3 -c 'import yaml' 2>/dev/null || { echo "SKIPPED: python3-yaml is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kubectl kustomize "$dir" >"$tmp/all.yaml" 2>"$tmp/err" || { echo "FAIL: kustomize: $(cat "$tmp/err")"; exit 1; }
python3 - "$tmp/all.yaml" <<'PY' || exit 1
import sys, yaml
docs = [d for d in yaml.safe_load_all(open(sys.argv[1])) if d]
by = {}
for d in docs:
    by.setdefault(d["kind"], []).append(d)
bad = []
def need(cond, why):
    if not cond:
        bad.append(why)
for kind in ("ConfigMap", "Secret", "Service", "StatefulSet", "Ingress"):
    need(kind in by, "no " + kind)
if not bad:
    ss, svc, ing, cm, sec = by["StatefulSet"][0], by["Service"][0], by["Ingress"][0], by["ConfigMap"][0], by["Secret"][0]
    pod = ss["spec"]["template"]
    need(ss["spec"]["replicas"] == 1, "more than one pod for a rack")
    labels = pod["metadata"]["labels"]
    need(all(labels.get(k) == v for k, v in svc["spec"]["selector"].items()), "the Service selects no pod of the rack")
    need(ss["spec"]["selector"]["matchLabels"].items() <= labels.items(), "the StatefulSet's selector misses its pods")
    ports = {p["name"] for c in pod["spec"]["containers"] for p in c.get("ports", [])}
    need(all(p["targetPort"] in ports for p in svc["spec"]["ports"]), "a Service port reaches no container port")
    for r in ing["spec"]["rules"]:
        for p in r["http"]["paths"]:
            b = p["backend"]["service"]
            need(b["name"] == svc["metadata"]["name"], "the Ingress reaches another Service")
            need(b["port"]["name"] in {p["name"] for p in svc["spec"]["ports"]}, "the Ingress names no port of the Service")
    keys = set(sec.get("stringData", {})) | set(sec.get("data", {}))
    gw = pod["spec"]["containers"][0]
    args = dict(a[2:].split("=", 1) for a in gw["args"] if a.startswith("--") and "=" in a)
    for opt in ("client-password-file", "users"):
        need(args.get(opt) in keys, f"--{opt}={args.get(opt)} is not a key of the Secret")
    for line in cm["data"]["rack"].splitlines():
        w = line.split("#")[0].split()
        if len(w) == 4:
            need(w[3] in keys, f"rack line {w[0]}: {w[3]} is not a key of the Secret")
    need("record-dir" in args, "no --record-dir")
    sc = gw.get("securityContext", {})
    need(sc.get("readOnlyRootFilesystem") and sc.get("allowPrivilegeEscalation") is False, "the gateway's container is not locked down")
    env = {e["name"]: e.get("value") for e in gw.get("env", [])}
    need("CREDENTIALS_DIRECTORY" in env, "no CREDENTIALS_DIRECTORY for the secrets' bare names")
for b in bad:
    print("FAIL:", b)
print("objects agree" if not bad else f"{len(bad)} problem(s)")
sys.exit(1 if bad else 0)
PY
out=$(kubectl apply --dry-run=client -f "$tmp/all.yaml" 2>&1); rc=$?
if [ $rc -ne 0 ] && echo "$out" | grep -q "connection refused\|no such host\|Unable to connect\|failed to download openapi"; then
    echo "SKIPPED: the dry run needs an API server, none answers: $(echo "$out" | tail -n 1)"
    exit 77
fi
[ $rc -eq 0 ] || { echo "FAIL: kubectl apply --dry-run=client: $out"; exit 1; }
echo "$out"
echo "all passed"
