// run: scripts/run.sh test-host/examples/visualizer.js --phase post-response --visualizer /tmp/user.html
// A post-response script that renders the response as a small HTML page;
// --visualizer FILE writes the page.
zv.visualizer.set(`
  <h1>{{name}}</h1>
  <p>user {{id}}, shown {{shownAt}}</p>
`, { ...zv.response.json(), shownAt: zv.info.requestName });

zv.test('the response has a name to show', () => {
  zv.expect(zv.response.json()).to.have.property('name');
});
