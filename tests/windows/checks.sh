# Sourced by the Windows check scripts: `check NAME DETAIL COMMAND...` runs COMMAND and counts
# it in $passed or $failed, printing PASS or FAIL with the detail.
passed=0
failed=0
check() {
    local name="$1" detail="$2"
    shift 2
    if "$@"; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name: $detail"
        failed=$((failed + 1))
    fi
}

# The version a build folder was configured with (from its CMake cache): what the checks expect
# of the files that build made.
build_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2> /dev/null
}
