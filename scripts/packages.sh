# The Debian packages the scripts install, sourced by them.

# What building the tool, the plug-ins, the C library and the Python module needs, and
# NumPy, which the module needs at run time (the demo installs only these).
build_packages=(
    build-essential cmake ninja-build ccache pkg-config git python3 python3-numpy
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libebur128-dev libexpat1-dev libsndfile1-dev libsoxr-dev libtag1-dev lv2-dev
    libavformat-dev libavcodec-dev libavutil-dev
)

# What the tests add: test runners, benchmarks, displays, real hosts, the sanitizer
# compiler, the format checker and the manual page generator.
test_packages=(
    libgtest-dev libbenchmark-dev python3-numpy python3-pytest python3-distributed
    xvfb x11-utils xdotool libxtst-dev imagemagick parallel
    ardour jalv jackd2 jack-tools lilv-utils liblilv-dev lv2-dev sordi
    clang libclang-rt-14-dev clang-format
    help2man desktop-file-utils lintian file sox libsox-fmt-all ffmpeg
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad pipewire pipewire-bin
)
