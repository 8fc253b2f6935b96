# Sourced by the build scripts, with `here` set to the checkout: what every build of it
# shares. Sets `launcher`, the CMake options that compile through ccache when it is there.

# ccache: paths relative to the checkout, so clones in other folders share its objects.
# The package's flags map the checkout's path out of the objects; which path was mapped
# changes nothing in them, so it does not keep another clone's objects from being reused.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_IGNOREOPTIONS="-ffile-prefix-map=*"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The framework stamps its programs with __DATE__ and __TIME__: they are the commit's, so
# a tree gives the same bytes wherever and whenever it is built (the releases reuse the
# release and Windows trees).
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct)"
    export SOURCE_DATE_EPOCH
fi
