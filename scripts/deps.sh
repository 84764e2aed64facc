#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the host need,
# and any packages named as arguments (the benchmarks' references), only
# those that are missing. Uses sudo only when not run as root.
set -eu

PACKAGES="cmake ninja-build g++ ccache pkg-config clang-format
qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5websockets5-dev libqt5sql5-sqlite libqt5sql5-psql
qttools5-dev qttools5-dev-tools
xvfb xauth openssl libssl-dev ca-certificates fonts-dejavu-core
python3 python3-icalendar qttranslations5-l10n tzdata
dpkg-dev desktop-file-utils shared-mime-info libglib2.0-bin systemd nginx-light postgresql-15
lintian help2man appstream python3-debian
libassimp-dev assimp-testmodels libgl1-mesa-dri libseccomp-dev zlib1g-dev libzstd-dev
libquazip1-qt5-dev libxml2-utils libboost-dev
$*"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "These packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi
$SUDO apt-get update
# The tests start nginx and the like themselves, on loopback ports of their
# own: the packages' services are not started (a busy port 80 would fail the
# install), as in any image build.
POLICY=/usr/sbin/policy-rc.d
OWN_POLICY=""
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    OWN_POLICY=1
fi
# shellcheck disable=SC2086 # the list is meant to split into words
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing || status=$?
if [ -n "$OWN_POLICY" ]; then
    $SUDO rm -f "$POLICY"
fi
exit "${status:-0}"
