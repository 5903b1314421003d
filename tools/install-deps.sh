#!/usr/bin/env bash
# Installs what building, testing and running the launcher needs on Debian 12.
# Skips apt entirely when every package is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtwebengine5-dev qtdeclarative5-dev qtquickcontrols2-5-dev
    qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-templates2
    qml-module-qtquick-layouts qml-module-qtquick-window2 qttools5-dev qttools5-dev-tools
    libcrypto++-dev p7zip-full xvfb xauth nginx-light openssl aria2 curl procps
    fonts-noto-cjk fonts-noto-cjk-extra fonttools python3-fonttools xdotool
)

# One query for all: the run command checks at every start, and a query per
# package took a second or more on a busy machine.
declare -A installed=()
while read -r package status; do
    [[ "$status" == "install ok installed" ]] && installed["${package%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
