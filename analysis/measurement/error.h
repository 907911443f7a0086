// The one error type of the measurement analysis: a sentence for the user that names
// the rule and the value. Thrown by every stage of lsg_analysis; lsg-analyze prints it.
#ifndef LSG_ANALYSIS_ERROR_H
#define LSG_ANALYSIS_ERROR_H

#include <stdexcept>
#include <string>

namespace lsg
{
struct AnalysisError : std::runtime_error
{
   using std::runtime_error::runtime_error;
};

}  // namespace lsg

#endif
