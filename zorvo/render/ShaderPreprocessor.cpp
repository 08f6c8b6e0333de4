#include <zorvo/render/detail/ShaderPreprocessor.h>

#include <exception>
#include <memory>
#include <mutex>

// The lexer and the grammars are instantiated here rather than taken from the shared library:
// tokens live in pools private to each binary, so tokens the library made and this code
// released would never return to their pool (memory grew with every run).
#define BOOST_WAVE_SEPARATE_LEXER_INSTANTIATION 0
#define BOOST_WAVE_SEPARATE_GRAMMAR_INSTANTIATION 0
#include <boost/wave.hpp>
#include <boost/wave/cpplexer/cpp_lex_iterator.hpp>
#include <boost/wave/cpplexer/cpp_lex_token.hpp>
#include <boost/wave/cpplexer/re2clex/cpp_re2c_lexer.hpp>
#include <boost/wave/grammars/cpp_chlit_grammar.hpp>
#include <boost/wave/grammars/cpp_defined_grammar.hpp>
#include <boost/wave/grammars/cpp_expression_grammar.hpp>
#include <boost/wave/grammars/cpp_grammar.hpp>
#include <boost/wave/grammars/cpp_has_include_grammar.hpp>
#include <boost/wave/grammars/cpp_intlit_grammar.hpp>
#include <boost/wave/grammars/cpp_predef_macros_grammar.hpp>

namespace zorvo {

namespace {

using Token = boost::wave::cpplexer::lex_token<>;
using LexIterator = boost::wave::cpplexer::lex_iterator<Token>;
using Context = boost::wave::context<std::string::iterator, LexIterator>;

// A run that keeps recovering without end is cut off here.
constexpr size_t MaxDiagnostics = 256;

// Both exception families of the preprocessor carry a file, a line and a text.
template <typename Exception>
std::string FormatDiagnostic(const Exception& e) {
    std::string text = e.file_name();
    text += ':';
    text += std::to_string(e.line_no());
    text += ": ";
    text += e.description();
    return text;
}

} // namespace

void ShaderPreprocessor::Run(std::string_view source, std::string& output,
                             std::vector<std::string>& diagnostics) {
    std::string text(source);
    const size_t firstDiagnostic = diagnostics.size();
    try {
        // The context keeps its own name "<Unknown>", the one name it never resolves against
        // the working directory; the tokens carry the name "shader".
        // Setting up a context fills in __DATE__ and __TIME__ through localtime and asctime,
        // which are not thread-safe: one set-up at a time.
        static std::mutex setupMutex;
        std::unique_lock<std::mutex> setupLock(setupMutex);
        auto contextOwner = std::make_unique<Context>(text.begin(), text.end(), "<Unknown>");
        Context& context = *contextOwner;
        // C99 rules: no alternative operator words, no C++ predefinitions. No line markers,
        // pragmas, comments, trigraphs or include guards; whitespace is inserted where macro
        // expansion would glue tokens together.
        context.set_language(boost::wave::language_support(
            boost::wave::support_c99 | boost::wave::support_option_insert_whitespace));
        setupLock.unlock();
        Context::iterator_type it(context, text.begin(), text.end(),
                                  Context::position_type("shader"));
        const Context::iterator_type end = context.end();
        bool finished = false;
        while (!finished) {
            try {
                for (; it != end; ++it) {
                    if (boost::wave::token_id(*it) != boost::wave::T_EOF) {
                        const auto& value = it->get_value();
                        output.append(value.c_str(), value.size());
                    }
                }
                finished = true;
            } catch (const boost::wave::cpp_exception& e) {
                diagnostics.push_back(FormatDiagnostic(e));
                finished =
                    !e.is_recoverable() || diagnostics.size() - firstDiagnostic >= MaxDiagnostics;
            } catch (const boost::wave::cpplexer::lexing_exception& e) {
                diagnostics.push_back(FormatDiagnostic(e));
                finished =
                    !e.is_recoverable() || diagnostics.size() - firstDiagnostic >= MaxDiagnostics;
            }
        }
    } catch (const std::exception& e) {
        diagnostics.push_back(std::string("shader: error: ") + e.what());
    } catch (...) {
        diagnostics.emplace_back("shader: error: preprocessing failed");
    }
}

} // namespace zorvo
