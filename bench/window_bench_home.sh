# Shared by the window benchmarks (sourced): a folder of their own, removed at exit, a fresh home
# for each run (with the program's icon installed in it), and a resource folder whose server
# never gets ready, so the loading page stays.
# Needs $build (the build folder) set first.
work=$(mktemp -d /tmp/qb-window-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

fresh_home() {
  local home
  home=$(mktemp -d "$work/home-XXXXXX")
  # The icon as an installed package has it: finding and drawing it is part of a real start.
  mkdir -p "$home/.local/share/icons/hicolor/scalable/apps"
  cp "$(dirname "${BASH_SOURCE[0]}")/../resources/org.quillbay.Host.svg" \
    "$home/.local/share/icons/hicolor/scalable/apps/"
  echo "HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache"
}

stalled=$work/stalled
mkdir -p "$stalled/python/bin"
# The same interpreter the build links into its own resource folder.
ln -s "$(readlink "$build/app-root/share/quillbay/python/bin/python3")" "$stalled/python/bin/python3"
printf 'import time\ntime.sleep(600)\n' >"$stalled/boot.py"
