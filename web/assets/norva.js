'use strict';
// The class page: follows the station's live stream (Server-Sent Events), keeps the table's lines,
// and draws what the station computed (statistics, histogram, counts against time).
(function () {
  const MAX_ROWS = 500;
  const byId = (id) => document.getElementById(id);
  let lines = [];
  let source = null;
  let lost = false;
  let tableDirty = false;
  let timeChart = null;
  let histogramChart = null;
  let lastStats = null;

  function setConnection(text, kind) {
    const c = byId('connexion');
    c.textContent = text;
    c.className = 'connexion ' + kind;
  }

  function setState(s) {
    byId('station').textContent = s.name;
    document.title = 'Norva — ' + s.name;
    const e = byId('etat');
    e.textContent = s.stateText;
    e.className = 'etat ' + s.state;
  }

  function cells(line) {
    const tab = line.indexOf('\t');
    return tab < 0 ? [line, ''] : [line.slice(0, tab), line.slice(tab + 1)];
  }

  const entities = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
  const special = /[&<>]/;
  // Counts and times have nothing to escape: tested first, far cheaper than replacing.
  const escape = (text) => (special.test(text) ? text.replace(/[&<>]/g, (c) => entities[c]) : text);

  function renderTable() {
    tableDirty = false;
    if (lines.length > 0) {
      const h = cells(lines[0]);
      byId('entete-t').textContent = h[0];
      byId('entete-coups').textContent = h[1];
    }
    if (lines.length > 1) {
      const u = cells(lines[1]);
      byId('unite-t').textContent = u[0];
      byId('unite-coups').textContent = u[1];
    }
    // The rows as one piece of markup, read by the browser's parser at once: far faster than
    // building each cell, and the text is escaped.
    let rows = '';
    for (let i = lines.length - 1, n = 0; i >= 2 && n < MAX_ROWS; --i, ++n) {
      const c = cells(lines[i]);
      rows += '<tr><td>' + escape(c[0]) + '</td><td>' + escape(c[1]) + '</td></tr>';
    }
    document.querySelector('#tableau tbody').innerHTML = rows;
    const records = Math.max(0, lines.length - 2);
    byId('lignes').textContent = '(' + records + (records > 1 ? ' lignes)' : ' ligne)');
    const cut = byId('tronque');
    cut.hidden = records <= MAX_ROWS;
    cut.textContent = 'Les ' + MAX_ROWS + ' dernières lignes sont affichées ; '
      + 'le tableau entier se télécharge ci-dessous.';
  }

  function scheduleTable() {
    if (tableDirty) return;
    tableDirty = true;
    // Not again when the statistics drew the table in the meantime.
    requestAnimationFrame(() => {
      if (tableDirty) renderTable();
    });
  }

  // Made with their first data, so that each is drawn once, not empty then filled.
  function makeCharts(time, bars) {
    timeChart = new Chart(byId('graphe-temps'), {
      type: 'line',
      data: { datasets: [
        { label: 'Coups', data: time[0], borderColor: '#0b5cad', backgroundColor: '#0b5cad',
          pointRadius: time[3], borderWidth: 1.5 },
        { label: 'Plus petit compte de la colonne', data: time[1], borderColor: '#7aa7d6',
          backgroundColor: 'rgba(11, 92, 173, 0.25)', pointRadius: 0, borderWidth: 1, fill: '-1',
          hidden: time[4] },
        { label: 'Moyenne', data: time[2], borderColor: '#b3261e', pointRadius: 0, borderWidth: 2,
          borderDash: [6, 4] },
      ] },
      // Counts and times are whole numbers, written the French way.
      options: { responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
        locale: 'fr-FR',
        scales: { x: { type: 'linear', title: { display: true, text: 't (s)' },
                       ticks: { precision: 0 } },
                  y: { beginAtZero: true, title: { display: true, text: 'coups' },
                       ticks: { precision: 0 } } },
        plugins: { legend: { labels: { filter: (item) => item.datasetIndex !== 1 } } } },
    });
    histogramChart = new Chart(byId('histogramme'), {
      type: 'bar',
      data: { labels: bars[0], datasets: [
        { type: 'bar', label: 'Observé', data: bars[1], backgroundColor: 'rgba(11, 92, 173, 0.7)' },
        { type: 'line', label: 'Loi de Poisson de même moyenne', data: bars[2],
          borderColor: '#b3261e', backgroundColor: '#b3261e', pointRadius: 3, borderWidth: 2 },
      ] },
      options: { responsive: true, maintainAspectRatio: false, locale: 'fr-FR',
        scales: { x: { title: { display: true, text: 'coups par mesure' } },
                  y: { beginAtZero: true, title: { display: true, text: 'nombre de mesures' },
                       ticks: { precision: 0 } } } },
    });
  }

  // The experiments as the station's plot window shows them (the same report, made by the
  // station): the chosen one's runs, each on its own, the fitted curve and the results.
  let experiments = null;
  let experimentChart = null;
  const runColours = ['#0b2878', '#28823c', '#965a14', '#6e288c', '#14788c', '#5a5a5a'];
  function drawExperiment() {
    if (!experiments) return;
    const key = byId('choix-experience').value;
    const report = experiments.rapports.find((r) => r.cle === key);
    if (!report) return;
    byId('experience-texte').textContent = report.texte;
    if (typeof Chart === 'undefined') return;
    const log = byId('echelle-log').checked;
    const keep = (p) => !log || p[1] > 0;
    const datasets = report.essais.map((run, i) => ({
      type: 'scatter', label: run.nom, pointRadius: 2.5,
      borderColor: runColours[i % runColours.length],
      backgroundColor: runColours[i % runColours.length],
      data: run.points.filter(keep).map((p) => ({ x: p[0], y: p[1] })),
    }));
    if (report.ajustement)
      datasets.push({ type: 'line', label: report.ajustement.nom, pointRadius: 0, borderWidth: 2,
        borderColor: '#b3261e', backgroundColor: '#b3261e',
        data: report.ajustement.points.filter(keep).map((p) => ({ x: p[0], y: p[1] })) });
    const options = { responsive: true, maintainAspectRatio: false, parsing: false, locale: 'fr-FR',
      plugins: { title: { display: true, text: report.titre } },
      scales: { x: { type: 'linear', title: { display: true, text: report.axeX } },
                y: { type: log ? 'logarithmic' : 'linear', beginAtZero: !log,
                     title: { display: true, text: report.axeY } } } };
    if (experimentChart) experimentChart.destroy();
    experimentChart = new Chart(byId('graphe-experience'), { type: 'scatter',
      data: { datasets }, options });
  }

  function drawStats(s) {
    byId('statistiques').textContent = s.text;
    if (typeof Chart === 'undefined') return;
    const dense = s.columns.some((c) => c[1] !== c[2]);
    const end = s.columns.length ? s.columns[s.columns.length - 1][0] : 0;
    const time = [
      s.columns.map((c) => ({ x: c[0], y: c[2] })),
      dense ? s.columns.map((c) => ({ x: c[0], y: c[1] })) : [],
      s.n > 0 ? [{ x: 0, y: s.mean }, { x: end, y: s.mean }] : [],
      dense ? 0 : 2,
      !dense,
    ];
    const bars = [s.bars.map((b) => b[0]), s.bars.map((b) => b[1]), s.bars.map((b) => b[2])];
    if (!timeChart) {
      makeCharts(time, bars);
      return;
    }
    timeChart.data.datasets[0].data = time[0];
    timeChart.data.datasets[0].pointRadius = time[3];
    timeChart.data.datasets[1].data = time[1];
    timeChart.data.datasets[1].hidden = time[4];
    timeChart.data.datasets[2].data = time[2];
    timeChart.update('none');
    histogramChart.data.labels = bars[0];
    histogramChart.data.datasets[0].data = bars[1];
    histogramChart.data.datasets[1].data = bars[2];
    histogramChart.update('none');
  }

  function connect() {
    source = new EventSource('/events');
    source.addEventListener('reset', (e) => {
      const s = JSON.parse(e.data);
      lines = [];
      setState(s);
      if (lost) {
        lost = false;
        setConnection('Liaison avec la station retrouvée : en direct', 'retrouvee');
      } else {
        setConnection('En direct', 'direct');
      }
      scheduleTable();
    });
    // The rows and, with the last of them, the statistics and charts that count them: both are
    // shown together.
    source.addEventListener('lines', (e) => {
      const batch = JSON.parse(e.data);
      if (batch.from < lines.length) lines.length = batch.from;
      if (batch.from === lines.length) for (const l of batch.lines) lines.push(l);
      if (!batch.stats) {
        scheduleTable();
        return;
      }
      lastStats = batch.stats;
      drawStats(lastStats);
      renderTable();
      if (!document.body.dataset.pret) {
        document.body.dataset.pret = 'oui';
        window.norvaPret = performance.now();
      }
    });
    source.addEventListener('state', (e) => setState(JSON.parse(e.data)));
    source.addEventListener('experience', (e) => {
      experiments = JSON.parse(e.data);
      drawExperiment();
    });
    source.onerror = () => {
      lost = true;
      // What the station does now is not known until the stream is back (a reset says it).
      const e = byId('etat');
      e.textContent = 'État inconnu (connexion perdue)';
      e.className = 'etat inconnu';
      setConnection('Liaison perdue avec la station : nouvelle tentative…', 'perdue');
      if (source.readyState === EventSource.CLOSED) {
        source = null;
        setTimeout(connect, 2000);
      }
    };
  }

  window.addEventListener('load', () => {
    if (lastStats && !timeChart) drawStats(lastStats);
    byId('choix-experience').addEventListener('change', drawExperiment);
    byId('echelle-log').addEventListener('change', drawExperiment);
    drawExperiment();
  });
  // Set before any chart is made (the experiment's may come first).
  if (typeof Chart !== 'undefined') {
    Chart.defaults.font.size = 16;
    Chart.defaults.animation = false;
  }
  connect();
})();
