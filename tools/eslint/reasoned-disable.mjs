// A lint exception says why: every disable comment carries a reason after
// " -- ", so a reader can judge whether it still holds.
const DIRECTIVE = /^\s*eslint-disable(?:-line|-next-line)?(?:\s|$)/;

export default {
  meta: {
    type: 'suggestion',
    docs: { description: 'Disable comments give their reason' },
    schema: [],
    messages: { reason: 'Say why the rule does not apply here, after " -- ".' },
  },
  create(context) {
    return {
      Program() {
        for (const comment of context.sourceCode.getAllComments()) {
          if (DIRECTIVE.test(comment.value) && !/\s--\s+\S/.test(comment.value)) {
            context.report({ loc: comment.loc, messageId: 'reason' });
          }
        }
      },
    };
  },
};
