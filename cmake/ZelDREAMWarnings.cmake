# Warnings and floating-point rules shared by every target of the project.
# Samples must reproduce bit for bit across builds, so contraction into FMA is switched off and no
# fast-math or machine-specific flag is ever added here.
function(zeldream_target_defaults target)
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
        if(ZELDREAM_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
option(ZELDREAM_WERROR "Treat warnings as errors" OFF)
