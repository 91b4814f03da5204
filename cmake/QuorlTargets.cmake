# Shared compile settings and a helper that lets an executable use JUCE as compiled into one of
# our static libraries (JUCE modules are source-level libraries: linking them publicly would
# compile the framework a second time into every consumer).

add_library(quorl_compile_flags INTERFACE)
target_compile_options(quorl_compile_flags INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)

function(quorl_use_juce_from target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${library})
endfunction()
